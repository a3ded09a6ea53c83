// The cases of the structured latent models: the lattice random walk, the
// seasonal model, the iid model and the random walks on locations (discrete
// when cyclic, continuous otherwise), and the lattice Matern model. Their
// precision functions, graphs and scalers are the library's; here they get
// their sizes, hyperparameters, argument records and rank deficiencies.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "error-handler.h"
#include "lapack-interface.h"
#include "matern.h"
#include "openmp.h"
#include "rw.h"
#include "seasonal.h"
#include "utils.h"
#include "zarn-ffield.h"
#include "zarn-maps.h"
#include "zarn-read-data.h"

// Prepares lattice, seasonal, random-walk and Matern fields for the library functions that
// evaluate them. A model id selects a row of the table at the end, whose steps read sizes and
// hyperparameters and then build a definition record. Each precision step points the record at the
// hyperparameter values in ff->pool, stores it as the argument of the Qfunc, makes the graph and
// sets the rank deficiency. The steps communicate through the zarn_ffield_tp and the f_ arrays at
// index k, so sizes and hyperparameters must be in place before the precision step runs.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const zarn_ffield_theta_tp log_precision = {"INITIAL", NAN, "Log precision for %s", "Precision for %s",
						   map_precision, NULL, "\t\tinitialise log_precision[%g]\n"};
// Entry 0 goes with ff->pool[0] and entry 1 with ff->pool[1], which matern_precision reads as log
// precision and log range.
static const zarn_ffield_theta_tp matern_theta[2] = {
	{"INITIAL0", NAN, "Log precision for %s", "Precision for %s", map_precision, NULL,
	 "\t\tinitialise log_precision[%g]\n"},
	{"INITIAL1", 2.0, "Range_intern for %s", "Range for %s", map_range, NULL, "\t\tinitialise range_intern[%g]\n"},
};

// The walks on locations: order, layout of the continuous walk, default rank
// deficiency and the least number of nodes.
typedef struct {
	int id;
	int order;
	int layout;
	int rankdef;
	int min_n;
} walk_tp;

// The rank deficiency here holds for the walk that is not cyclic; walk_precision sets its own
// value for the cyclic one. RW2 and CRW2 differ only in layout.
static const walk_tp walks[] = {
	{F_IID, 0, Pronvek_CRW_LAYOUT_SIMPLE, 0, 1},
	{F_RW1, 1, Pronvek_CRW_LAYOUT_SIMPLE, 1, 2},
	{F_RW2, 2, Pronvek_CRW_LAYOUT_SIMPLE, 2, 3},
	{F_CRW2, 2, Pronvek_CRW_LAYOUT_SPLIT, 2, 3},
};

static const walk_tp *walk_of(int id)
{
	// walk_precision uses the result without a check, so an id that the cases table sends there
	// needs a row in walks.
	for (const walk_tp &w : walks) {
		if (w.id == id) {
			return &w;
		}
	}
	return NULL;
}

// ---------------------------------------------------------------------------
// Shared steps

static void one_precision(zarn_ffield_tp *ff)
{
	zarn_ffield_theta(ff, 0, &log_precision);
}

// SCALE.MODEL, with its verbose line.
static int scale_model_key(zarn_ffield_tp *ff)
{
	int scale = zarn_get_int(ff->ini, ff->secname, "SCALE.MODEL", 0);
	if (ff->mb->verbose) {
		printf("\t\tscale.model[%1d]\n", scale);
	}
	return scale;
}

// Stops the run when a scaler failed, else reports its factor (read after the
// scaler ran).
static void scaled(zarn_ffield_tp *ff, int status, double *const *prec_scale_ptr)
{
	// The caller passes the address of the pointer because C++ does not fix the order in which
	// arguments are evaluated: def->prec_scale passed by value could be read before the scaler in
	// the same call had set it.
	const double *prec_scale = *prec_scale_ptr;
	// A zero status without a factor counts as a failure too. The print below dereferences the
	// factor and relies on the error call not returning.
	if (status || !prec_scale) {
		zarn_ffield_error(ff, "model[%s]: scaling the model failed with code %d", ff->model, status);
	}
	if (ff->mb->verbose) {
		printf("\t\tscale.model: prec_scale[%g]\n", *prec_scale);
	}
}

static void cannot_scale(zarn_ffield_tp *ff)
{
	zarn_ffield_error(ff, "model[%s]. scale.model=TRUE but this model cannot be scaled. Contact developers\n", ff->model);
}

// The SCALE vector of IID (1 where the file says nothing), or NULL.
static double *iid_scale(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	const char *file = zarn_get_string(ff->ini, ff->secname, "SCALE", NULL);
	if (file) {
		zarn_context_key("SCALE", file);
	}
	if (!file) {
		// NULL leaves the weights of the record unset; no vector of ones is made.
		return NULL;
	}
	if (mb->verbose) {
		printf("\t\tread scale from file=[%s]\n", file);
	}
	double *scale = NULL;
	zarn_read_data_general(&scale, NULL, NULL, file, mb->f_n[ff->k], 0, 1.0, 1, mb->verbose);
	// The vector is shared: f_scale and the weights of the walk record point to the same memory,
	// so it must not be freed through both.
	mb->f_scale[ff->k] = scale;
	return scale;
}

static void graph_made(zarn_ffield_tp *ff, int status)
{
	if (status) {
		zarn_ffield_error(ff, "model[%s]: making the graph failed with code %d", ff->model, status);
	}
}

// ---------------------------------------------------------------------------
// RW2D

static void rw2d_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	Pronvek_rw2ddef_tp *def = Calloc(1, Pronvek_rw2ddef_tp);
	def->nrow = mb->f_nrow[k];
	def->ncol = mb->f_ncol[k];
	def->order = 2;
	// Zero outside has no meaning on a torus: BVALUE 1 wins over CYCLIC, so
	// that the model built is the proper one its rank deficiency says.
	def->cyclic = (ff->bvalue == 1 ? 0 : mb->f_cyclic[k]);
	def->boundary = ff->bvalue;
	def->log_prec_omp = ff->pool[0];
	// The scaler gets the record itself, so sizes, order, cyclic and boundary must be set before
	// this point.
	if (scale_model_key(ff)) {
		scaled(ff, Pronvek_rw2d_scale(def), &def->prec_scale);
	}

	mb->f_Qfunc[k] = Pronvek_rw2d;
	mb->f_Qfunc_arg[k] = def;
	// Same precedence as for def->cyclic: BVALUE 1 gives 0 even if CYCLIC is set, then a torus
	// gives 1 and an open lattice 3.
	mb->f_rankdef[k] = (ff->bvalue == 1 ? 0.0 : (mb->f_cyclic[k] ? 1.0 : 3.0));
	mb->f_N[k] = mb->f_n[k];
	graph_made(ff, Pronvek_make_rw2d_graph(&mb->f_graph[k], def));
}

// ---------------------------------------------------------------------------
// SEASONAL

static void seasonal_sizes(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	const char *n = zarn_get_string(ff->ini, ff->secname, "N", NULL);
	if (!n) {
		zarn_error_missing_required_field("zarn_parse_ffield", ff->secname, "N");
	}
	int nn = 0;
	// A nonzero return means that the text could not be read as an integer, so unreadable text and
	// values below 1 end in the same error.
	if (zarn_sread_ints(&nn, 1, n) || nn < 1) {
		zarn_error_field_is_void("zarn_parse_ffield", ff->secname, "N", n);
	}
	mb->f_n[k] = mb->f_N[k] = nn;
	if (mb->verbose) {
		printf("\t\tn=[%1d]\n", nn);
	}

	const char *s = zarn_get_string(ff->ini, ff->secname, "SEASON", NULL);
	if (!s) {
		zarn_error_missing_required_field("zarn_parse_ffield", ff->secname, "SEASON");
	}
	int season = 0;
	// The season may not be longer than the series, which is why N is read first: with N = 12, a
	// season of 12 is accepted and 13 is not.
	if (zarn_sread_ints(&season, 1, s) || season < 1 || season > nn) {
		zarn_error_field_is_void("zarn_parse_ffield", ff->secname, "SEASON", s);
	}
	// Kept in ff for seasonal_precision, which copies it into the record.
	ff->season = season;
	if (mb->verbose) {
		printf("\t\tseason=[%1d]\n", season);
	}

	mb->f_cyclic[k] = zarn_get_boolean(ff->ini, ff->secname, "CYCLIC", 0);
	if (mb->verbose) {
		printf("\t\tcyclic=[%1d]\n", mb->f_cyclic[k]);
	}
}

// n minus the numerical rank of the dense precision of the model.
static int dense_rank_deficiency(Pronvek_graph_tp *g, Pronvek_Qfunc_tp *Q, void *arg)
{
	// Needs a finished graph, since only the diagonal and the neighbours are filled in and all
	// other entries stay zero. Memory grows with the square of n: n = 1000 takes 8 MB.
	int n = g->n;
	// The cast keeps the product out of int arithmetic: n = 50000 needs 2.5e9 elements, more than
	// a 32-bit int holds.
	double *A = Calloc((size_t) n * n, double);
	for (int i = 0; i < n; i++) {
		A[i + (size_t) i * n] = Q(i, i, arg);
		for (int jj = 0; jj < g->nnbs[i]; jj++) {
			int j = g->nbs[i][jj];
			A[i + (size_t) j * n] = A[j + (size_t) i * n] = Q(i, j, arg);
		}
	}
	double *chol = NULL;
	int *map = NULL, rank = 0;
	// The semidefinite factorisation accepts a singular matrix and reports its rank, with 1.0e-8
	// as the tolerance. Only the rank is used.
	Pronvek_comp_chol_semidef(&chol, &map, &rank, A, n, NULL, 1.0e-8);
	Free(chol);
	Free(map);
	Free(A);
	return n - rank;
}

static void seasonal_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	Pronvek_seasonaldef_tp *def = Calloc(1, Pronvek_seasonaldef_tp);
	def->n = mb->f_n[k];
	def->s = ff->season;
	def->cyclic = mb->f_cyclic[k];
	def->log_prec_omp = ff->pool[0];
	mb->f_Qfunc[k] = Pronvek_seasonal;
	mb->f_Qfunc_arg[k] = def;
	graph_made(ff, Pronvek_make_seasonal_graph(&mb->f_graph[k], def));

	// The open model loses s - 1 ranks, so a season of 12 gives 11. For the cyclic one the number
	// is computed from the matrix, which has to come after the graph was made.
	if (def->cyclic) {
		int rd = dense_rank_deficiency(mb->f_graph[k], Pronvek_seasonal, def);
		mb->f_rankdef[k] = rd;
		if (mb->verbose) {
			printf("\t\tcomputed default rank deficiency [%1d]\n", rd);
		}
	} else {
		mb->f_rankdef[k] = def->s - 1;
	}
	mb->f_N[k] = mb->f_n[k];
}

// ---------------------------------------------------------------------------
// IID, RW1, RW2, CRW2

static void walk_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, n = mb->f_n[k];
	const walk_tp *w = walk_of(mb->f_id[k]);

	if (n < w->min_n) {
		zarn_ffield_error(ff, "model[%s] needs at least %d nodes, not %d", ff->model, w->min_n, n);
	}
	// Only the simple layout can be cyclic, so this stops CRW2 before a record is built.
	if (mb->f_cyclic[k] && w->layout != Pronvek_CRW_LAYOUT_SIMPLE) {
		zarn_ffield_error(ff, "model[%s] has no cyclic form: cyclic=TRUE is not allowed", ff->model);
	}

	// The cyclic walk uses the discrete record, which is given no positions. Locations in the
	// input therefore lead to a warning and are then ignored, not to an error.
	if (mb->f_cyclic[k]) {
		if (mb->f_locations[k]) {
			printf("\n*** Warning ***\tModel[%s] in Section[%s] has cyclic = TRUE but values != NULL.\n\n",
			       ff->model, ff->secname);
			printf("*** Warning ***\tCylic = TRUE is not implemented for non-equal spaced values.\n");
			printf("*** Warning ***\tAssume values are equal spaced.\n\n");
		}
		int scale = scale_model_key(ff);
		Pronvek_rwdef_tp *def = Calloc(1, Pronvek_rwdef_tp);
		def->n = n;
		def->order = w->order;
		def->cyclic = 1;
		def->log_prec_omp = ff->pool[0];
		if (w->order == 0) {
			def->weights = iid_scale(ff);
		}
		// On a circle both RW1 and RW2 leave just the constant undetermined, because a linear
		// trend does not close up. RW2 thus has 1 here and 2 on a line; IID is proper and has 0.
		mb->f_rankdef[k] = (w->order == 0 ? 0 : 1);
		graph_made(ff, Pronvek_make_rw_graph(&mb->f_graph[k], def));
		if (scale) {
			if (w->order == 0) {
				cannot_scale(ff);
			}
			scaled(ff, Pronvek_rw_scale(def), &def->prec_scale);
		}
		mb->f_Qfunc[k] = Pronvek_rw;
		mb->f_Qfunc_arg[k] = def;
	} else {
		Pronvek_crwdef_tp *def = Calloc(1, Pronvek_crwdef_tp);
		def->n = n;
		def->order = w->order;
		def->layout = w->layout;
		def->log_prec_omp = ff->pool[0];
		if (w->order == 0) {
			def->weights = iid_scale(ff);
		}
		// The split layout wants 2n positions: the locations, then the same values negated.
		// Locations 1, 2, 4 become 1, 2, 4, -1, -2, -4.
		if (w->layout == Pronvek_CRW_LAYOUT_SPLIT && mb->f_locations[k]) {
			double *pos = Calloc(2 * (size_t) n, double);
			for (int i = 0; i < n; i++) {
				pos[i] = mb->f_locations[k][i];
				pos[n + i] = -mb->f_locations[k][i];
			}
			// The longer array replaces the old one in f_locations, which keeps a single owner.
			// This must happen before def->position is set, or the record would point to freed
			// memory.
			Free(mb->f_locations[k]);
			mb->f_locations[k] = pos;
		}
		def->position = mb->f_locations[k];
		mb->f_rankdef[k] = w->rankdef;
		if (scale_model_key(ff)) {
			// Of the walks that reach this branch, only RW1 and RW2 can be scaled: IID has order 0
			// and CRW2 has the split layout.
			if (w->order == 0 || w->layout != Pronvek_CRW_LAYOUT_SIMPLE) {
				cannot_scale(ff);
			}
			scaled(ff, Pronvek_crw_scale(def), &def->prec_scale);
		}
		graph_made(ff, Pronvek_make_crw_graph(&mb->f_graph[k], def));
		mb->f_Qfunc[k] = Pronvek_crw;
		mb->f_Qfunc_arg[k] = def;
	}
	// The size comes from the graph rather than from n, as the layout decides how many nodes there
	// are. Both branches have made their graph by now.
	mb->f_N[k] = mb->f_graph[k]->n;
}

// ---------------------------------------------------------------------------
// MATERN2D

static void matern_priors(zarn_ffield_tp *ff)
{
	zarn_read_prior0(ff->mb, ff->ini, ff->sec, &ff->mb->f_prior[ff->k][0], "LOGGAMMA");
	zarn_read_prior1(ff->mb, ff->ini, ff->sec, &ff->mb->f_prior[ff->k][1], "LOGGAMMA");
}

static void matern_hyper(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	mb->f_nu[k] = zarn_get_int(ff->ini, ff->secname, "NU", 1);
	if (mb->verbose) {
		printf("\t\tnu = [%1d]\n", mb->f_nu[k]);
	}
	// Only 1, 2 and 3 are accepted. The value is printed back to text because the error call
	// reports the field as a string.
	if (mb->f_nu[k] < 1 || mb->f_nu[k] > 3) {
		char text[32];
		snprintf(text, sizeof(text), "%d", mb->f_nu[k]);
		zarn_error_field_is_void("zarn_parse_ffield", ff->secname, "NU", text);
	}
	for (int j = 0; j < 2; j++) {
		zarn_ffield_theta(ff, j, &matern_theta[j]);
	}
}

static void matern_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	Pronvek_matern2ddef_tp *def = Calloc(1, Pronvek_matern2ddef_tp);
	def->nrow = mb->f_nrow[k];
	def->ncol = mb->f_ncol[k];
	def->nu = mb->f_nu[k];
	def->cyclic = mb->f_cyclic[k];
	def->log_prec_omp = ff->pool[0];
	def->log_range_omp = ff->pool[1];
	// The copy has its own scalar fields, so a later change to one record does not reach the
	// other. The pool pointers are copied as pointers, so both records see the same hyperparameter
	// values.
	Pronvek_matern2ddef_tp *copy = Calloc(1, Pronvek_matern2ddef_tp);
	*copy = *def;

	mb->f_Qfunc[k] = mb->f_Qfunc_orig[k] = Pronvek_matern2d;
	mb->f_Qfunc_arg[k] = def;
	mb->f_Qfunc_arg_orig[k] = copy;
	mb->f_rankdef[k] = 0.0;
	mb->f_N[k] = mb->f_n[k];
	graph_made(ff, Pronvek_make_matern2d_graph(&mb->f_graph[k], def));
	// A second graph is built from the copy, which keeps f_graph_orig a separate object from
	// f_graph.
	graph_made(ff, Pronvek_make_matern2d_graph(&mb->f_graph_orig[k], copy));
}

// ---------------------------------------------------------------------------

static const zarn_ffield_cases_tp cases[] = {
	{F_RW2D, NULL, NULL, one_precision, rw2d_precision},
	{F_SEASONAL, NULL, seasonal_sizes, one_precision, seasonal_precision},
	{F_IID, NULL, NULL, one_precision, walk_precision},
	{F_RW1, NULL, NULL, one_precision, walk_precision},
	{F_RW2, NULL, NULL, one_precision, walk_precision},
	{F_CRW2, NULL, NULL, one_precision, walk_precision},
	{F_MATERN2D, matern_priors, NULL, matern_hyper, matern_precision},
};

// Returns a pointer into the static table, which the caller must not free, or NULL for an id
// without a row.
const zarn_ffield_cases_tp *zarn_ffield_cases(int id)
{
	for (const zarn_ffield_cases_tp &c : cases) {
		if (c.id == id) {
			return &c;
		}
	}
	return NULL;
}
