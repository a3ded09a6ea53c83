// The combined latent model's precision function and node types, and its
// release.
//
// Element (i, j) is the sum of the tabulated parts (the kappa part and the
// linear-combination part) and the block terms that are not tabulated: the
// extension matrix with its fixed precision, each component's own precision,
// the cross-component terms at equal local numbers and the prior precisions
// of the fixed effects. Nothing here allocates or writes, so any number of
// threads may evaluate at once.
#include "error-handler.h"
#include "hgmrfm.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

Pronvek_hgmrfm_type_tp Pronvek_hgmrfm_what_type(int node, Pronvek_hgmrfm_arg_tp *arg)
{
	Pronvek_hgmrfm_type_tp t = { -1, -1, -1 };

	if (node < arg->n + arg->n_ext) {
		t.tp = 1;
		t.idx = node;
		t.tp_idx = 0;
	} else if (arg->nf > 0 && node < arg->idx_map_f[arg->nf]) {
		int k = 0;
		while (node >= arg->idx_map_f[k + 1]) {
			k++;
		}
		t.tp = 2;
		t.idx = node - arg->idx_map_f[k];
		t.tp_idx = k;
	} else if (arg->nbeta > 0 && node < arg->idx_map_beta[arg->nbeta]) {
		t.tp = 3;
		t.idx = 0;
		t.tp_idx = node - arg->idx_map_beta[0];
	} else if (arg->nlc > 0 && node < arg->idx_map_lc[arg->nlc]) {
		t.tp = 4;
		t.idx = 0;
		t.tp_idx = node - arg->idx_map_lc[0];
	} else {
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `0 == 1' is not TRUE");
	}
	return t;
}

// The tabulated parts at (a, b), a <= b; each is asked only on its own pattern.
static double tabulated(Pronvek_hgmrfm_arg_tp *arg, int a, int b)
{
	double v;

	if (a == b) {
		v = arg->eta_Qfunc->Qfunc(a, a, arg->eta_Qfunc->Qfunc_arg);
		if (arg->lc_Qfunc) {
			v += arg->lc_Qfunc->Qfunc(a, a, arg->lc_Qfunc->Qfunc_arg);
		}
	} else {
		v = (Pronvek_is_neighb(a, b, arg->eta_graph) ? arg->eta_Qfunc->Qfunc(a, b, arg->eta_Qfunc->Qfunc_arg) : 0.0);
		if (arg->lc_Qfunc && Pronvek_is_neighb(a, b, arg->lc_graph)) {
			v += arg->lc_Qfunc->Qfunc(a, b, arg->lc_Qfunc->Qfunc_arg);
		}
	}
	return v;
}

double Pronvek_hgmrfm_Qfunc(int i, int j, void *arg_)
{
	Pronvek_hgmrfm_arg_tp *arg = (Pronvek_hgmrfm_arg_tp *) arg_;
	int a = (i < j ? i : j), b = (i < j ? j : i);
	Pronvek_hgmrfm_type_tp ta = Pronvek_hgmrfm_what_type(a, arg);
	Pronvek_hgmrfm_type_tp tb = Pronvek_hgmrfm_what_type(b, arg);

	if (ta.tp < 1 || tb.tp < ta.tp) {
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `0 == 1' is not TRUE");
		return 0.0;
	}

	double v = tabulated(arg, a, b);

	switch (ta.tp) {
	case 1:
		if (tb.tp == 1 && arg->eta_ext_Qfunc && (a == b || Pronvek_is_neighb(a, b, arg->eta_ext_graph))) {
			v += arg->eta_ext_Qfunc->Qfunc(a, b, arg->eta_ext_Qfunc->Qfunc_arg);
		}
		return v;
	case 2:
		if (tb.tp == 2) {
			int k = ta.tp_idx, l = tb.tp_idx, s = ta.idx, t = tb.idx;
			if (k == l) {
				if (s == t || Pronvek_is_neighb(s, t, arg->f_graph[k])) {
					v += arg->f_Qfunc[k](s, t, (arg->f_Qfunc_arg ? arg->f_Qfunc_arg[k] : NULL));
				}
			} else if (s == t && arg->ff_Qfunc && arg->ff_Qfunc[k][l]) {
				v += arg->ff_Qfunc[k][l](s, t, (arg->ff_Qfunc_arg ? arg->ff_Qfunc_arg[k][l] : NULL));
			}
		}
		return v;
	case 3:
		if (a == b && arg->prior_precision) {
			v += arg->prior_precision[ta.tp_idx];
		}
		return v;
	default:
		return v;
	}
}

int Pronvek_free_hgmrfm(Pronvek_hgmrfm_tp *hgmrfm)
{
	if (!hgmrfm) {
		return Pronvek_SUCCESS;
	}

	Pronvek_hgmrfm_arg_tp *arg = hgmrfm->Qfunc_arg;
	Pronvek_free_graph(hgmrfm->graph);
	Pronvek_free_constr(hgmrfm->constr);
	if (arg) {
		if (arg->eta_ext_Qfunc) {
			// The fixed extension precision is the model's, held by the table.
			Free(arg->eta_ext_Qfunc->Qfunc_arg->prec);
		}
		Pronvek_free_tabulate_Qfunc(arg->eta_Qfunc);
		Pronvek_free_tabulate_Qfunc(arg->eta_ext_Qfunc);
		Pronvek_free_tabulate_Qfunc(arg->lc_Qfunc);
		Pronvek_free_graph(arg->eta_graph);
		Pronvek_free_graph(arg->eta_ext_graph);
		Pronvek_free_graph(arg->lc_graph);
		Free(arg->idx_map_f);
		Free(arg->idx_map_beta);
		Free(arg->idx_map_lc);
		Free(arg);
	}
	Free(hgmrfm);
	return Pronvek_SUCCESS;
}
