// Copies and byte counts of GMRF problems and reuse stores: full copies,
// skeleton copies that keep only what a later set-up on the same graph reuses
// (sub-graph, reordering, symbolic factor), and store copies. What is the same
// for every problem on one graph (sub-graph, reordering, symbolic factor, the
// precision table's rows, the partial inverse's index) is shared read only,
// each copy one more holder (Pronvek_part_share), so that the source and its
// copies may be released in any order; only the values are copied.
//
// The copy functions only read their source, so several threads may copy one
// source at the same time.
#include <algorithm>

#include "array-copy.h"
#include "error-handler.h"
#include "openmp.h"
#include "problem-setup.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "tabulate-Qfunc.h"
#include "taucs_sn_llt.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A new copy of len elements of a; NULL for a NULL a or len 0.
template <typename T> static T *copy_array(const T *a, size_t len)
{
	return Pronvek_copy_array(a, len, Pronvek_source_id);
}

// The tabulated precision on sub_n rows: same lookup, shared scale pointers,
// own per-thread pointer table and values, the rows shared with the source.
static Pronvek_tabulate_Qfunc_tp *copy_tab(const Pronvek_tabulate_Qfunc_tp *tab, int sub_n)
{
	if (!tab) {
		return NULL;
	}
	Pronvek_tabulate_Qfunc_tp *t = Calloc(1, Pronvek_tabulate_Qfunc_tp);
	t->Qfunc = tab->Qfunc;
	const Pronvek_tabulate_Qfunc_arg_tp *a = tab->Qfunc_arg;
	if (!a) {
		return t;
	}
	Pronvek_tabulate_Qfunc_arg_tp *b = Calloc(1, Pronvek_tabulate_Qfunc_arg_tp);
	b->n = a->n;
	b->prec = a->prec;
	b->log_prec = a->log_prec;
	b->log_prec_omp = copy_array(a->log_prec_omp, (size_t) Pronvek_MAX_THREADS());
	if (a->start && sub_n > 0) {
		size_t nslots = (size_t) std::max(a->start[sub_n], 1L);
		Pronvek_tabulate_Qfunc_share_rows(b, a);
		b->values = copy_array(a->values, nslots);
	}
	t->Qfunc_arg = b;
	return t;
}

Pronvek_problem_tp *Pronvek_duplicate_problem(Pronvek_problem_tp *problem, int skeleton)
{
	if (!problem) {
		return NULL;
	}
	const Pronvek_problem_tp *p = problem;
	Pronvek_problem_tp *q = Calloc(1, Pronvek_problem_tp);
	size_t n = (size_t) (p->n > 0 ? p->n : 0);
	size_t sub_n = (size_t) (p->sub_graph ? p->sub_graph->n : 0);
	size_t nc = (size_t) (p->sub_constr ? p->sub_constr->nc : 0);

	// The structure and the scalars, also in a skeleton.
	q->n = p->n;
	q->sub_logdens = p->sub_logdens;
	q->logdet_at = p->logdet_at;
	q->logdet_aqat = p->logdet_aqat;
	q->log_normc = p->log_normc;
	q->exp_corr = p->exp_corr;
	q->sub_graph = (Pronvek_graph_tp *) Pronvek_part_share(p->sub_graph);
	q->map = (q->sub_graph ? q->sub_graph->mothergraph_idx : NULL);

	const Pronvek_sm_fact_tp *f = &p->sub_sm_fact;
	Pronvek_sm_fact_tp *g = &q->sub_sm_fact;
	g->smtp = f->smtp;
	g->remap = (int *) Pronvek_part_share(f->remap);
	g->bandwidth = f->bandwidth;
	if (f->bchol && f->bandwidth >= 0) {
		g->bchol = copy_array(f->bchol, sub_n * ((size_t) f->bandwidth + 1));
	}
	g->TAUCS_symb_fact = (struct supernodal_factor_matrix_st *) Pronvek_part_share(f->TAUCS_symb_fact);
	g->finfo = f->finfo;
	if (skeleton) {
		return q;
	}

	// The values.
	q->sample = copy_array(p->sample, n);
	q->mean = copy_array(p->mean, n);
	q->mean_constr = copy_array(p->mean_constr, n);
	q->sub_sample = copy_array(p->sub_sample, sub_n);
	q->sub_mean = copy_array(p->sub_mean, sub_n);
	q->sub_mean_constr = copy_array(p->sub_mean_constr, sub_n);
	if (f->TAUCS_L) {
		g->TAUCS_L = Pronvek_my_taucs_dccs_duplicate(f->TAUCS_L, f->TAUCS_L->flags);
	}
	g->TAUCS_L_inv_diag = copy_array(f->TAUCS_L_inv_diag, sub_n);
	q->sub_constr_value = copy_array(p->sub_constr_value, nc);
	q->constr_m = copy_array(p->constr_m, sub_n * nc);
	q->qi_at_m = copy_array(p->qi_at_m, sub_n * nc);
	q->l_aqat_m = copy_array(p->l_aqat_m, nc * nc);
	q->aqat_inv_m = copy_array(p->aqat_inv_m, nc * nc);
	if (p->sub_constr) {
		// A complete internal part, so that the copy can be sampled and evaluated.
		Pronvek_duplicate_constr(&q->sub_constr, p->sub_constr, q->sub_graph);
	}
	q->tab = copy_tab(p->tab, (int) sub_n);
	q->sub_inverse = Pronvek_Qinv_copy(p->sub_inverse);
	return q;
}

Pronvek_store_tp *Pronvek_duplicate_store(Pronvek_store_tp *store, int skeleton, int copy_pointers)
{
	if (!store) {
		return NULL;
	}
	const Pronvek_store_tp *s = store;
	Pronvek_store_tp *t = Calloc(1, Pronvek_store_tp);
	t->smtp = s->smtp;
	t->bandwidth = s->bandwidth;
	t->remap = (int *) Pronvek_part_share(s->remap);
	t->sub_graph = (Pronvek_graph_tp *) Pronvek_part_share(s->sub_graph);
	t->symb_fact = (struct supernodal_factor_matrix_st *) Pronvek_part_share(s->symb_fact);
	t->copy_pointers = copy_pointers;
	t->store_problems = s->store_problems;
	t->fixed_hyperparameters = s->fixed_hyperparameters;
	t->decision = s->decision;

	// The kept problems and log-densities belong to a store only while it
	// keeps problems (Pronvek_free_store releases them only then); otherwise a
	// copy of them would have no owner.
	if (!skeleton && s->store_problems) {
		t->old_logdens = copy_array(s->old_logdens, 1);
		t->new_logdens = copy_array(s->new_logdens, 1);
		t->problem_old2new = Pronvek_duplicate_problem(s->problem_old2new, 0);
		t->problem_new2old = Pronvek_duplicate_problem(s->problem_new2old, 0);
	}
	t->diag_store = Pronvek_duplicate_store(s->diag_store, skeleton, copy_pointers);
	t->sub_store = Pronvek_duplicate_store(s->sub_store, skeleton, copy_pointers);
	return t;
}

long Pronvek_sizeof_problem(Pronvek_problem_tp *problem)
{
	if (!problem) {
		return 0;
	}
	const Pronvek_problem_tp *p = problem;
	size_t n = (size_t) (p->n > 0 ? p->n : 0);
	size_t sub_n = (size_t) (p->sub_graph ? p->sub_graph->n : 0);
	const Pronvek_constr_tp *con = p->sub_constr;
	size_t nc = (size_t) (con ? con->nc : 0);
	const Pronvek_sm_fact_tp *f = &p->sub_sm_fact;

	size_t bytes = sizeof(Pronvek_problem_tp);
	bytes += 8 * n * ((p->sample != NULL) + (p->mean != NULL) + (p->mean_constr != NULL));
	bytes += 8 * sub_n * ((p->sub_sample != NULL) + (p->sub_mean != NULL) + (p->sub_mean_constr != NULL));
	bytes += (f->remap ? 4 * sub_n : 0);
	bytes += (f->bchol && f->bandwidth >= 0 ? 8 * sub_n * ((size_t) f->bandwidth + 1) : 0);
	bytes += Pronvek_my_taucs_dccs_sizeof(f->TAUCS_L);
	bytes += Pronvek_my_taucs_supernodal_factor_matrix_sizeof(f->TAUCS_symb_fact);
	bytes += (f->TAUCS_L_inv_diag ? 8 * sub_n : 0);
	if (con) {
		bytes += sizeof(Pronvek_constr_tp);
		bytes += (con->a_matrix ? 8 * nc * sub_n : 0) + (con->e_vector ? 8 * nc : 0);
		bytes += (con->errcov_diagonal ? 8 * nc : 0) + (con->errcov_general ? 8 * nc * nc : 0);
		if ((con->errcov_diagonal || con->errcov_general) && con->intern && con->intern->mask) {
			bytes += nc * nc;
		}
	}
	bytes += (p->sub_constr_value ? 8 * nc : 0);
	bytes += 8 * nc * sub_n * ((p->constr_m != NULL) + (p->qi_at_m != NULL));
	bytes += 8 * nc * nc * ((p->l_aqat_m != NULL) + (p->aqat_inv_m != NULL));
	bytes += Pronvek_sizeof_graph(p->sub_graph);
	if (p->tab && p->tab->Qfunc_arg) {
		const long *start = p->tab->Qfunc_arg->start;
		if (start && sub_n > 0) {
			bytes += 8 * (sub_n + 1) + 12 * (size_t) start[sub_n];
		}
	}
	bytes += Pronvek_Qinv_sizeof(p->sub_inverse, 1);
	return (long) bytes;
}

long Pronvek_sizeof_store(Pronvek_store_tp *store)
{
	if (!store) {
		return 0;
	}
	size_t sub_n = (size_t) (store->sub_graph ? store->sub_graph->n : 0);
	size_t bytes = sizeof(Pronvek_store_tp);
	bytes += Pronvek_sizeof_graph(store->sub_graph);
	bytes += (store->remap ? 4 * sub_n : 0);
	bytes += Pronvek_my_taucs_supernodal_factor_matrix_sizeof(store->symb_fact);
	bytes += (size_t) Pronvek_sizeof_problem(store->problem_old2new);
	bytes += (size_t) Pronvek_sizeof_problem(store->problem_new2old);
	bytes += (store->diag_store ? 8 * sub_n : 0);
	bytes += (size_t) Pronvek_sizeof_store(store->sub_store);
	return (long) bytes;
}
