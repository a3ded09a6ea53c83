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

// v, the tabulated parts at (a, b), a <= b, plus the block terms that are
// not tabulated.
static double with_block_terms(Pronvek_hgmrfm_arg_tp *arg, int a, int b, Pronvek_hgmrfm_type_tp ta,
			       Pronvek_hgmrfm_type_tp tb, double v)
{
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
	return with_block_terms(arg, a, b, ta, tb, tabulated(arg, a, b));
}

// Whether the list of node i of graph ascends.
static int ascends(const Pronvek_graph_tp *graph, int i)
{
	const int *nb = graph->nbs ? graph->nbs[i] : NULL;
	for (int k = 1; k < graph->nnbs[i]; k++) {
		if (nb[k] <= nb[k - 1]) {
			return 0;
		}
	}
	return 1;
}

int Pronvek_hgmrfm_Qfunc_row(double *values, int i, const int *cols, long m, void *arg_)
{
	Pronvek_hgmrfm_arg_tp *arg = (Pronvek_hgmrfm_arg_tp *) arg_;
	const Pronvek_tabulate_Qfunc_tp *eq = arg->eta_Qfunc;
	// The kappa part is read from its row with a cursor: its pairs must be
	// those of its graph, whose lists ascend (so that the neighbour test and
	// the table agree), and the combination part must be absent.
	if (!eq || arg->lc_Qfunc || !(eq->Qfunc == Pronvek_tabulate_Qfunction || eq->Qfunc == Pronvek_tabulate_Qfunction_std) ||
	    m < 1 || i < 0 || i >= arg->eta_graph->n || !Pronvek_tabulate_Qfunc_made_on(eq->Qfunc_arg, arg->eta_graph) ||
	    !ascends(arg->eta_graph, i) || cols[0] != i) {
		return 0;
	}
	for (long k = 1; k < m; k++) {
		if (cols[k] <= cols[k - 1]) {
			return 0;
		}
	}
	// The blocks follow each other in node order: with the row's node and its
	// last column in blocks, so are all columns between, each in a block no
	// earlier than the row's.
	Pronvek_hgmrfm_type_tp ta = Pronvek_hgmrfm_what_type(i, arg);
	if (ta.tp < 1 || Pronvek_hgmrfm_what_type(cols[m - 1], arg).tp < 1) {
		return 0;
	}
	const Pronvek_tabulate_Qfunc_arg_tp *e = eq->Qfunc_arg;
	// Times 1 for the unscaled lookup, which leaves every value as it is.
	double scale = (eq->Qfunc == Pronvek_tabulate_Qfunction ? Pronvek_tabulate_Qfunc_scale(e) : 1.0);
	values[0] = e->values[e->start[i]] * scale;
	long c = e->start[i] + 1, end = e->start[i + 1];
	for (long k = 1; k < m; k++) {
		int b = cols[k];
		while (c < end && e->cols[c] < b) {
			c++;
		}
		values[k] = (c < end && e->cols[c] == b ? e->values[c] * scale : 0.0);
	}
	// The block terms: none on a predictor row without an extension, nor on a
	// combination row; a fixed effect's only on its diagonal.
	if ((ta.tp == 1 && !arg->eta_ext_Qfunc) || ta.tp == 4) {
		return 1;
	}
	if (ta.tp == 3) {
		values[0] = with_block_terms(arg, i, i, ta, ta, values[0]);
		return 1;
	}
	for (long k = 0; k < m; k++) {
		values[k] = with_block_terms(arg, i, cols[k], ta, Pronvek_hgmrfm_what_type(cols[k], arg), values[k]);
	}
	return 1;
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
