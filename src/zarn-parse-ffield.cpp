// The FFIELD section parser: the per-component entries of the model record,
// the model table, the common and lattice keys, the covariates, the shared
// LOCATIONS/N size case, default locations, the hyperparameter protocol, and
// the tail of extra constraints, rank deficiency and output settings. The
// models' own cases come from zarn_ffield_cases.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <vector>

#include "error-handler.h"
#include "openmp.h"
#include "utils.h"
#include "zarn-ffield.h"
#include "zarn-models.h"
#include "zarn-read-data.h"
#include "zarn-spde.h"
#include "zarn-spde2.h"
#include "zarn-rgeneric.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char FN[] = "zarn_parse_ffield";

// Columns: id, keyword, printed name and number of hyperparameters. The correlated IID models in m
// dimensions have m(m+1)/2 of them, so IID3D has 3 precisions and 3 correlations, 6 in all. A
// count of -1 makes the parser allocate no hyperparameter arrays and leaves that to the model's
// own steps. Ids are not unique: GENERIC and GENERIC0 are two keywords for one model.
static const zarn_ffield_model_tp model_table[] = {
	{F_RW2D, "RW2D", "Random walk 2D", 1},
	{F_BESAG, "BESAG", "Besags ICAR model", 1},
	{F_BESAG2, "BESAG2", "Besags ICAR model for joint models", 2},
	{F_BESAGPROPER, "BESAGPROPER", "Proper version of Besags ICAR model", 2},
	{F_BESAGPROPER2, "BESAGPROPER2", "Proper version of Besags ICAR model version 2", 2},
	{F_SEASONAL, "SEASONAL", "Seasonal model", 1},
	{F_IID, "IID", "IID model", 1},
	{F_2DIID, "2DIID", "2DIID model", 3},
	{F_IID1D, "IID1D", "IID1D model", 1},
	{F_IID2D, "IID2D", "IID2D model", 3},
	{F_IID3D, "IID3D", "IID3D model", 6},
	{F_IID4D, "IID4D", "IID4D model", 10},
	{F_IID5D, "IID5D", "IID5D model", 15},
	{F_RW1, "RW1", "RW1 model", 1},
	{F_RW2, "RW2", "RW2 model", 1},
	{F_CRW2, "CRW2", "CRW2 model", 1},
	{F_AR1, "AR1", "AR1 model", 2},
	{F_AR, "AR", "AR(p) model", -1},
	{F_OU, "OU", "Ornstein-Uhlenbeck model", 2},
	{F_Z, "Z", "Z model", 1},
	{F_BYM, "BYM", "BYM model", 2},
	{F_BYM2, "BYM2", "BYM2 model", 2},
	{F_GENERIC0, "GENERIC", "Generic0 model", 1},
	{F_GENERIC0, "GENERIC0", "Generic0 model", 1},
	{F_GENERIC1, "GENERIC1", "Generic1 model", 2},
	{F_GENERIC2, "GENERIC2", "Generic2 model", 2},
	{F_MATERN2D, "MATERN2D", "Matern2D model", 2},
	{F_SPDE, "SPDE", "SPDE model", 4},
	{F_SPDE2, "SPDE2", "SPDE2 model", -1},
	{F_COPY, "COPY", "Copy", 1},
	{F_MEC, "MEC", "MEC", 4},
	{F_MEB, "MEB", "MEB", 2},
	{F_RGENERIC, "RGENERIC", "RGeneric", -1},
	{F_SLM, "SLM", "SLM model", 2},
	{F_CLINEAR, "CLINEAR", "Constrained linear", 1},
	{F_SIGM, "SIGM", "Sigmodial", 3},
	{F_REVSIGM, "REVSIGM", "Reverse sigmodial", 3},
	{F_RW2DIID, "RW2DIID", "Random walk 2DIID", 2},
	{F_SPDE3, "SPDE3", "SPDE3 model", -1},
	{F_GENERIC3, "GENERIC3", "Generic3 model", 11},
	{F_LOG1EXP, "LOG1EXP", "Log1Exp", 3},
};

// Matches the whole keyword without regard to case but strips nothing, so a keyword with extra
// blanks or dots is not found. The result points into the static table.
const zarn_ffield_model_tp *zarn_ffield_lookup(const char *model)
{
	if (!model) {
		return NULL;
	}
	for (const zarn_ffield_model_tp &row : model_table) {
		if (!strcasecmp(model, row.keyword)) {
			return &row;
		}
	}
	return NULL;
}

// Lets a caller walk the table from 0 until NULL. The argument is a position in the table, not a
// model id.
const zarn_ffield_model_tp *zarn_ffield_model(int k)
{
	return (k >= 0 && k < (int) (sizeof(model_table) / sizeof(model_table[0])) ? &model_table[k] : NULL);
}

void zarn_ffield_error(zarn_ffield_tp *ff, const char *fmt, ...)
{
	char *msg = NULL, *full = NULL;
	va_list ap;
	va_start(ap, fmt);
	// After a failed vasprintf the content of msg is not defined, so it is reset; the raw format
	// text is then shown in place of the finished message.
	if (vasprintf(&msg, fmt, ap) < 0) {
		msg = NULL;
	}
	va_end(ap);
	Pronvek_sprintf(&full, "%s: section[%s]: %s", FN, ff->secname, (msg ? msg : fmt));
	free(msg);
	zarn_error_general(full);
}

// ---------------------------------------------------------------------------
// Per-component entries

template <typename T> static void grow(T *&a, int n, T initial)
{
	// The array pointer is passed by reference, so the field in mb follows the block when Realloc
	// moves it.
	a = Realloc(a, n, T);
	a[n - 1] = initial;
}

// Makes room for one more component in all the per-component arrays while mb->nf still holds the
// old count. An array added to the model record needs a line here too, or its entry at index nf
// would lie outside the allocation.
static void grow_components(zarn_tp *mb)
{
	int n = mb->nf + 1;

	// The casts are needed because grow deduces T from both the array and the initial value, and
	// the two must agree exactly. For the same reason an array of double starts from 0.0 and not
	// from 0.
	grow(mb->f_tag, n, (char *) NULL);
	grow(mb->f_dir, n, (char *) NULL);
	grow(mb->f_modelname, n, (char *) NULL);
	grow(mb->f_c, n, (int *) NULL);
	grow(mb->f_n, n, 0);
	grow(mb->f_N, n, 0);
	grow(mb->f_Ntotal, n, 0);
	grow(mb->f_nrow, n, 0);
	grow(mb->f_ncol, n, 0);
	grow(mb->f_nrep, n, 1);
	grow(mb->f_ngroup, n, 1);
	grow(mb->f_group_model, n, 3000);
	grow(mb->f_group_cyclic, n, 0);
	grow(mb->f_group_order, n, 0);
	grow(mb->f_group_graph, n, (Pronvek_graph_tp *) NULL);
	grow(mb->f_order, n, -1);
	grow(mb->f_locations, n, (double *) NULL);
	grow(mb->f_weights, n, (double *) NULL);
	grow(mb->f_scale, n, (double *) NULL);
	grow(mb->f_graph, n, (Pronvek_graph_tp *) NULL);
	grow(mb->f_graph_orig, n, (Pronvek_graph_tp *) NULL);
	grow(mb->f_Qfunc, n, (Pronvek_Qfunc_tp *) NULL);
	grow(mb->f_Qfunc_orig, n, (Pronvek_Qfunc_tp *) NULL);
	grow(mb->f_Qfunc_arg, n, (void *) NULL);
	grow(mb->f_Qfunc_arg_orig, n, (void *) NULL);
	grow(mb->f_bfunc2, n, (Pronvek_bfunc2_tp *) NULL);
	grow(mb->f_prior, n, (zarn_prior_tp *) NULL);
	grow(mb->f_sumzero, n, 0);
	grow(mb->f_constr, n, (Pronvek_constr_tp *) NULL);
	grow(mb->f_constr_orig, n, (Pronvek_constr_tp *) NULL);
	grow(mb->f_diag, n, 0.0);
	// Zero also serves as "not set by the model" when rank_deficiency looks at it later.
	grow(mb->f_rankdef, n, 0.0);
	grow(mb->f_compute, n, 1);
	grow(mb->f_fixed, n, (int *) NULL);
	grow(mb->f_initial, n, (double *) NULL);
	grow(mb->f_theta, n, (double ***) NULL);
	grow(mb->f_theta_map, n, (zarn_map_func_tp **) NULL);
	grow(mb->f_theta_map_arg, n, (void **) NULL);
	grow(mb->f_id, n, 0);
	grow(mb->f_ntheta, n, 0);
	grow(mb->f_cyclic, n, 0);
	grow(mb->f_nu, n, -1);
	grow(mb->f_of, n, (char *) NULL);
	grow(mb->f_same_as, n, (char *) NULL);
	grow(mb->f_precision, n, 1.0e9);
	grow(mb->f_output, n, (zarn_output_tp *) NULL);
	grow(mb->f_id_names, n, (zarn_file_contents_tp *) NULL);
	grow(mb->f_correct, n, -1);
	grow(mb->f_model, n, (void *) NULL);
	grow(mb->f_Tmodel, n, (char *) NULL);
	grow(mb->f_Kmodel, n, (char *) NULL);
}

// ---------------------------------------------------------------------------
// Hyperparameter protocol

double **zarn_ffield_theta(zarn_ffield_tp *ff, int kk, const zarn_ffield_theta_tp *h)
{
	// Expects the fixed flag and the prior of hyperparameter kk to be in mb already, so it belongs
	// in a model's hyper step, after the priors step and common_keys. It uses the slots prepared
	// in ff->pool, hence kk must stay below ZARN_FFIELD_NPOOL.
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	int fixed = mb->f_fixed[k][kk];
	double **slot = ff->pool[kk];
	zarn_prior_tp *prior = &mb->f_prior[k][kk];

	char *tag = NULL, *utag = NULL;
	Pronvek_sprintf(&tag, h->tag, ff->secname);
	Pronvek_sprintf(&utag, h->tag_userscale, ff->secname);

	double v = zarn_get_double(ff->ini, ff->secname, h->initial_key, (isnan(h->initial) ? G.log_prec_initial : h->initial));
	v = zarn_theta_initial(mb, v, fixed, ff->secname, tag);
	mb->f_initial[k][kk] = v;
	// There is one copy of the value per thread. All must be written, or a thread would start from
	// the pool's placeholder value.
	for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
		slot[t][0] = v;
	}
	if (mb->verbose) {
		printf(h->verbose_line, v);
		// A model can supply its own wording, whose format must take two ints, the index and then
		// the flag.
		if (ff->fixed_line) {
			printf(ff->fixed_line, kk, fixed);
		} else {
			printf("\t\tfixed=[%1d]\n", fixed);
		}
	}
	// Recorded for fixed hyperparameters as well, so entry kk in these arrays keeps its meaning
	// whichever ones are free.
	mb->f_theta[k][kk] = slot;
	mb->f_theta_map[k][kk] = h->map;
	mb->f_theta_map_arg[k][kk] = h->map_arg;

	if (!fixed) {
		char *dir = NULL;
		// The directory uses the component's DIR and the index kk. With DIR "age" and kk 1 the
		// result is "age-parameter1", even if hyperparameter 0 is fixed and has no directory.
		Pronvek_sprintf(&dir, "%s-parameter%1d", mb->f_dir[k], kk);
		zarn_theta_register(mb, slot, prior->hyperid, tag, utag, dir, prior->from_theta, prior->to_theta, h->map,
				    h->map_arg);
		Free(dir);
	}
	Free(tag);
	Free(utag);
	return slot;
}

// ---------------------------------------------------------------------------
// Sizes

// An integer of at least 1 from text (the first token that reads as one), or
// the field-is-void error naming field.
static int positive_int(zarn_ffield_tp *ff, const char *text, const char *field)
{
	int x = 0;
	// A nonzero return means no integer could be read. Zero and negative numbers are refused with
	// the same error.
	if (zarn_sread_ints(&x, 1, text) || x < 1) {
		zarn_error_field_is_void(FN, ff->secname, field, text);
	}
	return x;
}

// Prints at most 20 values. The count nloc is separate from nshow because default_locations may
// hold more locations than it read from the file.
static void print_locations(zarn_ffield_tp *ff, int nloc, int nshow)
{
	if (ff->mb->verbose) {
		printf("\t\t\tnlocations=[%1d]\n", nloc);
		for (int i = 0; i < nshow && i < 20; i++) {
			printf("\t\t\tlocations[%1d]=[%g]\n", i, ff->mb->f_locations[ff->k][i]);
		}
	}
}

static void lattice_sizes(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	const char *nrow = zarn_get_string(ff->ini, ff->secname, "NROW", NULL);
	const char *ncol = zarn_get_string(ff->ini, ff->secname, "NCOL", NULL);
	if (!nrow) {
		zarn_error_missing_required_field(FN, ff->secname, "nrow");
	}
	mb->f_nrow[k] = positive_int(ff, nrow, "nrow");
	if (!ncol) {
		zarn_error_missing_required_field(FN, ff->secname, "ncol");
	}
	mb->f_ncol[k] = positive_int(ff, ncol, "ncol");
	// The product is formed in 64 bits before the int multiplication below is allowed to run. A
	// 40000 x 30000 lattice has 1.2e9 cells and fits, but RW2DIID doubles that to 2.4e9, above the
	// limit of 2147483647, and is refused.
	long long n = (long long) mb->f_nrow[k] * mb->f_ncol[k] * (mb->f_id[k] == F_RW2DIID ? 2 : 1);
	if (n > 0x7fffffff) {
		zarn_ffield_error(ff, "nrow[%1d] x ncol[%1d] is too large", mb->f_nrow[k], mb->f_ncol[k]);
	}
	// f_n counts the lattice cells and f_N the length of the latent vector. They differ for
	// RW2DIID: a 10 x 20 lattice gives n = 200 and N = 400.
	mb->f_n[k] = mb->f_N[k] = mb->f_nrow[k] * mb->f_ncol[k];
	if (mb->f_id[k] == F_RW2DIID) {
		mb->f_N[k] = 2 * mb->f_n[k];
	}
	if (mb->verbose) {
		printf("\t\tnrow[%1d] x ncol[%1d] = n[%1d] \n", mb->f_nrow[k], mb->f_ncol[k], mb->f_n[k]);
	}

	mb->f_cyclic[k] = zarn_get_boolean(ff->ini, ff->secname, "CYCLIC", 0);
	if (mb->verbose) {
		printf("\t\tcyclic=[%1d]\n", mb->f_cyclic[k]);
	}
	ff->bvalue = zarn_get_int(ff->ini, ff->secname, "BVALUE", 0);
	if (ff->bvalue != 0 && ff->bvalue != 1) {
		char text[32];
		snprintf(text, sizeof(text), "%d", ff->bvalue);
		zarn_error_field_is_void(FN, ff->secname, "BVALUE", text);
	}
	if (mb->verbose) {
		printf("\t\tbvalue=[%s]\n", (ff->bvalue == 1 ? "Zero outside" : "Default"));
	}
}

// The size case of the models on locations: the LOCATIONS file, or N.
static void shared_sizes(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, id = mb->f_id[k];

	if (ff->locations_file) {
		if (mb->verbose) {
			printf("\t\tfile for locations=[%s]\n", ff->locations_file);
		}
		int m = 0;
		zarn_context_key("LOCATIONS", ff->locations_file);
		zarn_read_data_all(&mb->f_locations[k], &m, ff->locations_file);
		// N is optional beside a LOCATIONS file, with -99 standing for an absent key. If it is
		// given, it must equal the number of values read.
		int n = zarn_get_int(ff->ini, ff->secname, "N", -99);
		if (n != -99 && n != m) {
			zarn_error_general_fmt("Number of locations and N does not match: %d != %d\n", m, n);
		}
		if (m < 1) {
			zarn_ffield_error(ff, "LOCATIONS file [%s] holds no numbers", ff->locations_file);
		}
		mb->f_n[k] = mb->f_N[k] = m;
		print_locations(ff, m, m);
		// These models need strictly increasing locations, so a repeated value is refused as well:
		// for 1, 2, 2 the test fails at i = 1. A single location passes, since there are no
		// neighbours to compare.
		if (id == F_RW1 || id == F_RW2 || id == F_CRW2 || id == F_OU) {
			const double *loc = mb->f_locations[k];
			for (int i = 0; i < m - 1; i++) {
				if (loc[i] >= loc[i + 1]) {
					zarn_error_file_error_sorted(FN, ff->locations_file, m, i, loc[i]);
				}
			}
		}
	} else {
		if (mb->verbose) {
			printf("\t\tfile for locations=[(NULL)]: read n...");
		}
		// Read as a string so that a missing key can be told from a bad number. f_locations stays
		// NULL on this branch, which is the signal for default_locations to fill it.
		const char *n = zarn_get_string(ff->ini, ff->secname, "N", NULL);
		if (!n) {
			zarn_error_general_fmt("%s: section[%s]: LOCATIONS is NULL hence N is required", FN, ff->secname);
		}
		mb->f_n[k] = mb->f_N[k] = positive_int(ff, n, "N");
		if (mb->verbose) {
			printf("\t\tn=[%1d]: use default locations, if required\n", mb->f_n[k]);
		}
	}
	mb->f_cyclic[k] = zarn_get_boolean(ff->ini, ff->secname, "CYCLIC", 0);
	if (mb->verbose) {
		printf("\t\tcyclic=[%1d]\n", mb->f_cyclic[k]);
	}
}

// Locations 1, 2, ..., f_N after the values of the LOCATIONS file, if any.
static void default_locations(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	// Nothing to do if shared_sizes has loaded the file already, or if the model has set no
	// positive size.
	if (mb->f_locations[k] || mb->f_n[k] <= 0) {
		return;
	}

	double *x = NULL;
	int m = 0;
	// Reached with a file when the size came from the lattice keys or from a model's own sizes
	// step. The file must then match f_n, not f_N.
	if (ff->locations_file) {
		if (mb->verbose) {
			printf("\t\tfile for locations=[%s]\n", ff->locations_file);
		}
		zarn_context_key("LOCATIONS", ff->locations_file);
		zarn_read_data_all(&x, &m, ff->locations_file);
		if (m != mb->f_n[k]) {
			zarn_error_general_fmt("Number of locations and N does not match: %d != %d\n", m, mb->f_n[k]);
		}
	}
	// Covers all f_N entries, also when the file has just f_n of them. With n = 3, N = 6 and the
	// values 10, 20, 30 the result is 10, 20, 30, 4, 5, 6.
	mb->f_locations[k] = Calloc(mb->f_N[k], double);
	for (int i = 0; i < mb->f_N[k]; i++) {
		mb->f_locations[k][i] = (i < m ? x[i] : i + 1.0);
	}
	Free(x);
	if (ff->locations_file) {
		print_locations(ff, mb->f_n[k], m);
	}
}

// ---------------------------------------------------------------------------
// The tail

static void extra_constraints(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, n = mb->f_N[k];
	const char *file = zarn_get_string(ff->ini, ff->secname, "EXTRACONSTRAINT", NULL);
	if (file) {
		zarn_context_key("EXTRACONSTRAINT", file);
	}
	if (!file) {
		return;
	}

	// Sized by f_N as it is before groups and replicates, so the file describes a constraint on a
	// single copy of the component.
	Pronvek_constr_tp *c = mb->f_constr[k] = zarn_read_constraint(file, n);
	if (!mb->verbose) {
		return;
	}
	printf("\t\tread extra constraint from file=[%s]\n", file);
	for (int j = 0; j < c->nc; j++) {
		printf("\t\tConstraint[%1d]\n", j);
		int lines = 0;
		for (int i = 0; i < n && lines < 21; i++) {
			// The matrix is stored by column with nc rows, so with nc = 2 the entry for constraint
			// 1 and element 3 is at 1 + 3 * 2 = 7. The cast keeps the index from overflowing an
			// int for large n.
			double a = c->a_matrix[j + (size_t) i * c->nc];
			if (n <= 20 || a != 0.0) {
				printf("\t\t\tA[%1d] = %f\n", i, a);
				lines++;
			}
		}
		printf("\t\t\te[%1d] = %f\n", j, c->e_vector[j]);
	}
}

// A RANKDEF of 0 or more overrides everything; a negative or missing one asks for a computed
// value. The base is what the model has set, or else 1 for a sum-to-zero constraint, and the
// number of extra constraints is added. With CONSTRAINT on, no value from the model and two extra
// constraints the result is 3.
static void rank_deficiency(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	double rankdef = zarn_get_double(ff->ini, ff->secname, "RANKDEF", -1.0);
	if (rankdef >= 0.0) {
		mb->f_rankdef[k] = rankdef;
		if (mb->verbose) {
			printf("\t\trank-deficiency is *defined* [%g]\n", rankdef);
		}
		return;
	}
	if (mb->f_rankdef[k] == 0.0) {
		mb->f_rankdef[k] = (mb->f_sumzero[k] ? 1.0 : 0.0);
	}
	mb->f_rankdef[k] += (mb->f_constr[k] ? mb->f_constr[k]->nc : 0);
	if (mb->verbose) {
		printf("\t\tcomputed/guessed rank-deficiency = [%g]\n", mb->f_rankdef[k]);
	}
}

// ---------------------------------------------------------------------------
// The parse

static void common_keys(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	dictionary *ini = ff->ini;
	const char *s = ff->secname;
	int k = ff->k;

	mb->f_correct[k] = zarn_get_int(ini, s, "CORRECT", -1);
	mb->f_sumzero[k] = zarn_get_boolean(ini, s, "CONSTRAINT", 0);
	mb->f_diag[k] = zarn_get_double(ini, s, "DIAGONAL", 0.0);
	const char *id_names = zarn_get_string(ini, s, "ID.NAMES", NULL);
	mb->f_id_names[k] = zarn_read_file_contents(id_names);
	int compute = zarn_get_boolean(ini, s, "COMPUTE", 1);
	// This mode does not accept the components' own computations, so the flag is forced to 0, with
	// a warning if the file asked for it or left the default of 1.
	if (G.mode == ZARN_MODE_HYPER) {
		if (compute) {
			fprintf(stderr, "*** Warning: HYPER_MODE require f_compute[%1d] = 0\n", k);
		}
		compute = 0;
	}
	mb->f_compute[k] = compute;
	if (mb->verbose) {
		printf("\t\tcorrect=[%1d]\n", mb->f_correct[k]);
		printf("\t\tconstr=[%1d]\n", mb->f_sumzero[k]);
		printf("\t\tdiagonal=[%g]\n", mb->f_diag[k]);
		printf("\t\tid.names=%s\n", (mb->f_id_names[k] ? "<read>" : "<not present>"));
		printf("\t\tcompute=[%1d]\n", compute);
	}

	// A single hyperparameter uses the key FIXED without a number; two use FIXED0 and FIXED1. The
	// count must be final by now, because a model that still has -1 would read no flags here.
	if (mb->f_ntheta[k] == 1) {
		mb->f_fixed[k][0] = zarn_get_boolean(ini, s, "FIXED", 0);
	} else {
		for (int j = 0; j < mb->f_ntheta[k]; j++) {
			char key[32];
			snprintf(key, sizeof(key), "FIXED%1d", j);
			mb->f_fixed[k][j] = zarn_get_boolean(ini, s, key, 0);
		}
	}

	mb->f_nrep[k] = zarn_get_int(ini, s, "NREP", 1);
	mb->f_ngroup[k] = zarn_get_int(ini, s, "NGROUP", 1);
	if (mb->verbose) {
		printf("\t\tnrep=[%1d]\n", mb->f_nrep[k]);
		printf("\t\tngroup=[%1d]\n", mb->f_ngroup[k]);
	}
	// Checked before the sizes are read, as both numbers later multiply the size of the component.
	if (mb->f_nrep[k] < 1 || mb->f_ngroup[k] < 1) {
		zarn_ffield_error(ff, "NREP = %d and NGROUP = %d, but both must be at least 1", mb->f_nrep[k],
				  mb->f_ngroup[k]);
	}

	// N is read here for every model, so that it counts as used; the size
	// cases read it again.
	zarn_get_string(ini, s, "N", NULL);
	ff->locations_file = zarn_get_string(ini, s, "LOCATIONS", NULL);
}

static void covariates(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	const char *file = zarn_get_string(ff->ini, ff->secname, "COVARIATES", NULL);
	// Set even when the key is absent, so that the error for the missing field has COVARIATES as
	// its context.
	zarn_context_key("COVARIATES", file);
	if (!file) {
		zarn_error_missing_required_field(FN, ff->secname, "covariates");
	}
	if (mb->verbose) {
		printf("\t\tread covariates from file=[%s]\n", file);
	}
	// The covariates go to the int array f_c, while the weights below use the double argument of
	// the same reader. Both are read against mb->predictor_n, the length of the predictor, not the
	// size of the component.
	zarn_read_data_general(NULL, &mb->f_c[k], NULL, file, mb->predictor_n, 0, -1.0, 1, mb->verbose);

	file = zarn_get_string(ff->ini, ff->secname, "WEIGHTS", NULL);
	if (file) {
		zarn_context_key("WEIGHTS", file);
	}
	if (file) {
		if (mb->verbose) {
			printf("\t\tread weights from file=[%s]\n", file);
		}
		zarn_read_data_general(&mb->f_weights[k], NULL, NULL, file, mb->predictor_n, 0, 1.0, 1, mb->verbose);
	}
}

// Builds component k = mb->nf step by step through a small record, ff, that is passed to the
// model's own functions. The generic steps and the model's steps alternate, and they communicate
// through ff and the f_ arrays of mb. The record lives on the stack, so a model must not keep a
// pointer to it after the parse.
int zarn_parse_ffield(zarn_tp *mb, dictionary *ini, int sec)
{
	zarn_ffield_tp ffrec;
	memset(&ffrec, 0, sizeof(ffrec));
	zarn_ffield_tp *ff = &ffrec;
	int k = mb->nf;
	ff->mb = mb;
	ff->ini = ini;
	ff->sec = sec;
	ff->k = k;

	grow_components(mb);
	const char *secname = iniparser_getsecname(ini, sec);
	if (secname) {
		mb->f_tag[k] = Pronvek_strdup(secname);
	} else {
		Pronvek_sprintf(&mb->f_tag[k], "default tag for ffield %d", k);
	}
	// From here on the stored tag is the section name, which also covers a section without a name.
	ff->secname = mb->f_tag[k];
	if (mb->verbose) {
		printf("\t%s...\n", FN);
		printf("\t\tsection=[%s]\n", ff->secname);
	}
	const char *dir = zarn_get_string(ini, ff->secname, "DIR", NULL);
	// A DIR from the file is used as written; just the name derived from the tag goes through
	// zarn_fnmfix.
	mb->f_dir[k] = (dir ? Pronvek_strdup(dir) : zarn_fnmfix(Pronvek_strdup(mb->f_tag[k])));
	if (mb->verbose) {
		printf("\t\tdir=[%s]\n", mb->f_dir[k]);
	}

	// The pool exists before the model is known, so a model's steps can use any slot. The last one
	// starts at 1 and the others at 0.
	for (int i = 0; i < ZARN_FFIELD_NPOOL; i++) {
		ff->pool[i] = zarn_theta_slots(i == ZARN_FFIELD_NPOOL - 1 ? 1.0 : 0.0);
	}

	ff->model = zarn_get_string(ini, ff->secname, "MODEL", NULL);
	if (!ff->model) {
		zarn_error_missing_required_field(FN, ff->secname, "model");
	}
	if (mb->verbose) {
		printf("\t\tmodel=[%s]\n", ff->model);
	}
	const zarn_ffield_model_tp *row = zarn_ffield_lookup(ff->model);
	if (!row) {
		std::vector<const char *> names;
		for (const zarn_ffield_model_tp &m : model_table) {
			names.push_back(m.keyword);
		}
		zarn_context_key("MODEL", NULL);
		zarn_context_names("latent models", names.data(), (int) names.size());
		zarn_error_field_is_void(FN, ff->secname, "model", ff->model);
	}
	mb->f_id[k] = row->id;
	mb->f_ntheta[k] = row->ntheta;
	mb->f_modelname[k] = Pronvek_strdup(row->name);
	// Every model of the table has its cases; the check guards the table.
	const zarn_ffield_cases_tp *cases = zarn_ffield_cases(row->id);
	// The sources are asked in turn and the first that knows the id wins. The loop further down
	// makes no more calls once cases is set.
	if (!cases) {
		cases = zarn_ffield_cases_besag(row->id);
	}
	if (!cases) {
		cases = zarn_ffield_cases_copy(row->id);
	}
	for (auto more : {zarn_ffield_cases_generic, zarn_ffield_cases_iid, zarn_ffield_cases_ar, zarn_ffield_cases_z,
			  zarn_ffield_cases_covariate, zarn_ffield_cases_spde, zarn_ffield_cases_spde2,
			  zarn_ffield_cases_rgeneric}) {
		cases = (cases ? cases : more(row->id));
	}
	if (!cases) {
		zarn_ffield_error(ff, "model[%s] has no cases to build it", ff->model);
	}

	// The arrays must exist before the priors step writes into them. For a count of -1 this block
	// is skipped, and the default prior below would have no entry to write to, so such a model
	// needs its own priors step.
	int nt = mb->f_ntheta[k];
	if (nt >= 1) {
		mb->f_prior[k] = Calloc(nt, zarn_prior_tp);
		mb->f_fixed[k] = Calloc(nt, int);
		mb->f_theta[k] = Calloc(nt, double **);
		mb->f_initial[k] = Calloc(nt, double);
		mb->f_theta_map[k] = Calloc(nt, zarn_map_func_tp *);
		mb->f_theta_map_arg[k] = Calloc(nt, void *);
	}

	if (cases->priors) {
		cases->priors(ff);
	} else {
		zarn_read_prior(mb, ini, sec, &mb->f_prior[k][0], "LOGGAMMA");
	}

	// Follows the priors step because that step can still settle f_ntheta, which decides the FIXED
	// keys to read.
	common_keys(ff);
	int id = row->id;
	int lattice = (id == F_RW2D || id == F_MATERN2D || id == F_RW2DIID);
	if (lattice) {
		lattice_sizes(ff);
	}
	covariates(ff);
	if (!lattice) {
		// The sizes step is optional and falls back to the shared one. By contrast hyper and
		// precision are called without a test, so a model's cases must provide both.
		if (cases->sizes) {
			cases->sizes(ff);
		} else {
			shared_sizes(ff);
		}
	}
	// Needs both f_n and f_N, and has to come before the hyper and precision steps, which may use
	// the locations.
	default_locations(ff);
	cases->hyper(ff);
	cases->precision(ff);

	extra_constraints(ff);
	// Joins the sum-to-zero constraint and the extra ones, so extra_constraints must have run. It
	// is built before the group and replicate steps and therefore describes one copy.
	mb->f_constr_orig[k] = zarn_make_constraint(mb->f_N[k], mb->f_sumzero[k], mb->f_constr[k]);
	rank_deficiency(ff);
	zarn_parse_output(mb, ini, sec, &mb->f_output[k]);
	// A copy takes no groups or replicates of its own here; -1 marks its total length as not yet
	// known.
	if (id == F_COPY) {
		mb->f_Ntotal[k] = -1;
	} else {
		// Groups come before replicates, and f_N is read again afterwards. The total has no factor
		// for ngroup, so any enlargement by groups must already be in f_N.
		zarn_ffield_group(ff);
		zarn_ffield_replicate(ff);
		mb->f_Ntotal[k] = mb->f_nrep[k] * mb->f_N[k];
	}

	// The count is raised last, so during the parse mb->nf is still the number of finished
	// components and equals the index of the one being built.
	mb->nf = k + 1;
	return 0;
}
