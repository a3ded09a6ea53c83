// Composition of a latent component after its model's own precision: grouping
// (a Kronecker product of a small group model over NGROUP groups with the
// component within each group), replication (NREP independent copies), and
// COPY components (x* = beta x + e with a large precision of e), with the
// lookups of components by tag and by model code.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "error-handler.h"
#include "graph-edit.h"
#include "openmp.h"
#include "rw.h"
#include "utils.h"
#include "zarn-ar.h"
#include "zarn-ffield.h"
#include "zarn-maps.h"
#include "zarn-models.h"
#include "zarn-priors.h"

// Wraps a component's precision function layer by layer: each layer stores the function and
// argument it finds in f_Qfunc and f_Qfunc_arg, then puts its own there, so evaluation runs from
// the outermost layer inwards. Grouping has to come before replication, because it enlarges f_N,
// which replication takes as its block length. Both layers repeat the graph and the constraints to
// match. A COPY section records only its own settings and beta while it is parsed; zarn_add_copyof
// ties it to its target once all components exist. Hyperparameter values live in per-thread slots
// that are read during evaluation.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char FN[] = "zarn_parse_ffield";

// Group models, in keyword order.
typedef struct {
	int id;
	const char *keyword;
	int uses_rho;			       // the hyperparameter is a correlation
	const char *prior;		       // default prior name
} group_model_tp;

// The prior column is the default handed to group_theta; AR gets its defaults from group_ar_theta
// instead, one for the precision and one for the PACFs.
static const group_model_tp group_models[] = {
	{G_EXCHANGEABLE, "EXCHANGEABLE", 1, "GAUSSIAN-group"},
	{G_EXCHANGEABLEPOS, "EXCHANGEABLEPOS", 1, "GAUSSIAN-group"},
	{G_AR1, "AR1", 1, "GAUSSIAN-rho"},
	{G_AR, "AR", 0, "LOGGAMMA"},
	{G_RW1, "RW1", 0, "LOGGAMMA"},
	{G_RW2, "RW2", 0, "LOGGAMMA"},
	{G_BESAG, "BESAG", 0, "LOGGAMMA"},
	{G_IID, "I", 0, "LOGGAMMA"},
};

static const group_model_tp *group_model_of(int id)
{
	for (const group_model_tp &m : group_models) {
		if (m.id == id) {
			return &m;
		}
	}
	return NULL;
}

// ---------------------------------------------------------------------------
// Grouping

// Qgroup(g, h) of the group record.
static double group_Q(int g, int h, zarn_group_arg_tp *a)
{
	int G = a->ngroup;

	switch (a->model) {
	case G_EXCHANGEABLE:
	case G_EXCHANGEABLEPOS: {
		double theta = a->rho_intern[Pronvek_thread_id][0];
		double rho = (a->model == G_EXCHANGEABLE ? map_group_rho(theta, ZARN_MAP_FORWARD, (void *) &a->ngroup)
			      : map_probability(theta, ZARN_MAP_FORWARD, NULL));
		// Entries of the inverse of the correlation matrix with 1 on the diagonal and rho
		// elsewhere. With G = 3 and rho = 0.5, den is 0.5 * 2 = 1, the diagonal 1.5 and the rest
		// -0.5; row (1, 0.5, 0.5) times (1.5, -0.5, -0.5) is 1. den is positive only for rho
		// between -1 / (G - 1) and 1.
		double den = (1.0 - rho) * (1.0 + (G - 1.0) * rho);
		return (g == h ? (1.0 + (G - 2.0) * rho) / den : -rho / den);
	}
	case G_AR1: {
		double rho = map_phi(a->rho_intern[Pronvek_thread_id][0], ZARN_MAP_FORWARD, NULL);
		double den = 1.0 - rho * rho;
		if (g != h) {
			return -rho / den;
		}
		// The end groups have one neighbour and get the smaller diagonal, unless the walk is
		// closed to a ring. With rho = 0.5, den is 0.75, so the ends get 1.33, inner groups 1.67
		// and neighbours -0.67.
		return ((g == 0 || g == G - 1) && !a->cyclic ? 1.0 / den : (1.0 + rho * rho) / den);
	}
	case G_RW1:
	case G_RW2: {
		double tau = exp(a->log_prec[Pronvek_thread_id][0]);
		// group_walk sets rwdef for a cyclic walk and crwdef otherwise, both with unit precision,
		// so tau enters here and only here.
		return tau * (a->rwdef ? Pronvek_rw(g, h, a->rwdef) : Pronvek_crw(g, h, a->crwdef));
	}
	case G_BESAG:
		// besagdef has no log_prec of its own, so Qfunc_besag works with tau = 1 and the group
		// precision is multiplied in here.
		return exp(a->log_prec[Pronvek_thread_id][0]) * Qfunc_besag(g, h, a->besagdef);
	case G_IID:
		return (g == h ? exp(a->log_prec[Pronvek_thread_id][0]) : 0.0);
	case G_AR:
		// No factor is applied here, since the AR record was given the slot of the log precision
		// along with those of the PACFs.
		return Qfunc_ar(g, h, a->ardef);
	default:
		zarn_error_general("This should not happen.");
	}
}

// One entry of the Kronecker product. With n = 4, i = 6 and j = 9 give groups 1 and 2 and the
// within-group nodes 2 and 1, so the result is Qgroup(1, 2) times the component's own entry (2,
// 1).
double Qfunc_group(int i, int j, void *arg)
{
	zarn_group_arg_tp *a = (zarn_group_arg_tp *) arg;
	int n = a->n;
	int g = i / n, h = j / n;
	return group_Q(g, h, a) * a->Qfunc(i % n, j % n, a->Qfunc_arg);
}

// Links group g to group h, node by node and along the within-group graph.
static void link_groups(Pronvek_ged_tp *ged, Pronvek_graph_tp *graph, int g, int h)
{
	int n = graph->n;
	Pronvek_ged_insert_graph2(ged, graph, g * n, h * n);
}

// Lays out the G copies first and then links the pairs of groups for which group_Q can be nonzero.
// The input graph is left to the caller, who still owns it. An independent group model falls
// through to the default case and gets no links.
int zarn_make_group_graph(Pronvek_graph_tp **out, Pronvek_graph_tp *graph, int ngroup, int group_model, int cyclic,
			  int order, Pronvek_graph_tp *group_graph)
{
	Pronvek_ged_tp *ged = NULL;
	int G = ngroup;

	if (!group_model_of(group_model)) {
		zarn_error_general("This should not happen");
	}
	Pronvek_ged_init(&ged, NULL);
	for (int g = 0; g < G; g++) {
		Pronvek_ged_insert_graph(ged, graph, g * graph->n);
	}

	switch (group_model) {
	case G_EXCHANGEABLE:
	case G_EXCHANGEABLEPOS:
		for (int g = 0; g < G; g++) {
			for (int h = g + 1; h < G; h++) {
				link_groups(ged, graph, g, h);
			}
		}
		break;
	case G_AR1:
	case G_RW1:
	case G_RW2: {
		int reach = (group_model == G_RW2 ? 2 : 1);
		for (int g = 0; g < G; g++) {
			for (int h = g + 1; h <= g + reach && h < G; h++) {
				link_groups(ged, graph, g, h);
			}
		}
		// Closes the ring with the pairs that the loop above cut off at the end. For RW2 with G =
		// 5 these are 0 -- 4, 0 -- 3 and 1 -- 4.
		if (cyclic) {
			link_groups(ged, graph, 0, G - 1);
			if (reach == 2) {
				link_groups(ged, graph, 0, G - 2);
				link_groups(ged, graph, 1, G - 1);
			}
		}
		break;
	}
	case G_AR:
		for (int g = 0; g < G; g++) {
			// The reach is the AR order, so order 0 links nothing and order 2 links group 0 to
			// groups 1 and 2.
			for (int h = g + 1; h <= g + order && h < G; h++) {
				link_groups(ged, graph, g, h);
			}
		}
		break;
	case G_BESAG:
		for (int g = 0; g < G; g++) {
			for (int jj = 0; jj < group_graph->nnbs[g]; jj++) {
				int h = group_graph->nbs[g][jj];
				// The neighbour lists hold every edge from both ends; g < h takes it once.
				if (g < h) {
					link_groups(ged, graph, g, h);
				}
			}
		}
		break;
	default:
		break;
	}
	Pronvek_ged_build(out, ged);
	Pronvek_ged_free(ged);
	return 0;
}

// Replaces f_constr by the constraints of every one of nblock blocks.
static void repeat_constraints(zarn_tp *mb, int k, int nblock)
{
	Pronvek_constr_tp *r = zarn_make_constraint2(mb->f_N[k], nblock, mb->f_sumzero[k], mb->f_constr[k]);
	if (r) {
		mb->f_sumzero[k] = 0;
		Pronvek_free_constr(mb->f_constr[k]);
		mb->f_constr[k] = r;
	}
}

// Grows the per-hyperparameter arrays of component k by one entry.
static void grow_theta(zarn_tp *mb, int k)
{
	int n = mb->f_ntheta[k] + 1;
	mb->f_prior[k] = Realloc(mb->f_prior[k], n, zarn_prior_tp);
	memset(&mb->f_prior[k][n - 1], 0, sizeof(zarn_prior_tp));
	mb->f_fixed[k] = Realloc(mb->f_fixed[k], n, int);
	mb->f_theta[k] = Realloc(mb->f_theta[k], n, double **);
	mb->f_initial[k] = Realloc(mb->f_initial[k], n, double);
	mb->f_theta_map[k] = Realloc(mb->f_theta_map[k], n, zarn_map_func_tp *);
	mb->f_theta_map_arg[k] = Realloc(mb->f_theta_map_arg[k], n, void *);
}

// The one group hyperparameter of every group model but AR.
static void group_theta(zarn_ffield_tp *ff, zarn_group_arg_tp *a, const group_model_tp *gm)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, kk = mb->f_ntheta[k];

	// The last pool slot belongs to the beta of a COPY component, so with 23 slots the group may
	// use index 21 at most.
	if (kk >= ZARN_FFIELD_NPOOL - 1) {
		zarn_ffield_error(ff, "too many hyperparameters for a group model");
	}
	grow_theta(mb, k);
	double **slot = ff->pool[kk];
	int fixed = zarn_get_boolean(ff->ini, ff->secname, "GROUP.FIXED", 0);
	zarn_read_prior_group(mb, ff->ini, ff->sec, &mb->f_prior[k][kk], gm->prior);

	char *tag = NULL, *utag = NULL;
	Pronvek_sprintf(&tag, (gm->uses_rho ? "Group rho_intern for %s" : "Group prec_intern for %s"), ff->secname);
	Pronvek_sprintf(&utag, (gm->uses_rho ? "GroupRho for %s" : "GroupPrec for %s"), ff->secname);
	double v = zarn_get_double(ff->ini, ff->secname, "GROUP.INITIAL", 0.0);
	// This may swap v for the next value of the MODE section, so f_initial, the slots and the
	// verbose line must use what it returns, not GROUP.INITIAL.
	v = zarn_theta_initial(mb, v, fixed, ff->secname, tag);
	mb->f_initial[k][kk] = v;
	for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
		slot[t][0] = v;
	}
	if (mb->verbose) {
		printf(gm->uses_rho ? "\t\tinitialise group_rho_intern[%g]\n" : "\t\tinitialise group_prec_intern[%g]\n", v);
		printf("\t\tgroup.fixed=[%1d]\n", fixed);
	}

	zarn_map_func_tp *map = map_precision;
	void *map_arg = NULL;
	if (gm->id == G_EXCHANGEABLE || gm->id == G_EXCHANGEABLEPOS) {
		// The map argument needs storage that outlives this call, since both f_theta_map_arg and
		// the registration keep the pointer. group_Q passes its record's own ngroup, which holds
		// the same number.
		int *ng = Calloc(1, int);
		*ng = mb->f_ngroup[k];
		map = (gm->id == G_EXCHANGEABLE ? map_group_rho : map_probability);
		map_arg = ng;
	} else if (gm->id == G_AR1) {
		map = map_rho;
	}
	mb->f_theta[k][kk] = slot;
	mb->f_fixed[k][kk] = fixed;
	mb->f_theta_map[k][kk] = map;
	mb->f_theta_map_arg[k][kk] = map_arg;
	mb->f_ntheta[k] = kk + 1;
	if (gm->uses_rho) {
		a->rho_intern = slot;
	} else {
		a->log_prec = slot;
	}

	if (!fixed) {
		char *dir = NULL;
		zarn_prior_tp *prior = &mb->f_prior[k][kk];
		// RGENERIC numbers its own folders from 1, so its last one is kk
		Pronvek_sprintf(&dir, "%s-parameter%1d", mb->f_dir[k], kk + (mb->f_id[k] == F_RGENERIC ? 1 : 0));
		zarn_theta_register(mb, slot, prior->hyperid, tag, utag, dir, prior->from_theta, prior->to_theta, map,
				    map_arg);
		Free(dir);
	}
	Free(tag);
	Free(utag);
}

// The p + 1 hyperparameters of an AR group, at the entries K .. K + p after the
// model's own, which f_ntheta does not count.
static void group_ar_theta(zarn_ffield_tp *ff, zarn_group_arg_tp *a, int p)
{
	typedef int read_tp(zarn_tp *, dictionary *, int, zarn_prior_tp *, const char *);
	static read_tp *const readers[AR_MAXTHETA + 1] = {
		zarn_read_prior_group0, zarn_read_prior_group1, zarn_read_prior_group2, zarn_read_prior_group3,
		zarn_read_prior_group4, zarn_read_prior_group5, zarn_read_prior_group6, zarn_read_prior_group7,
		zarn_read_prior_group8, zarn_read_prior_group9, zarn_read_prior_group10};
	zarn_tp *mb = ff->mb;
	int k = ff->k, K = mb->f_ntheta[k], n = K + AR_MAXTHETA + 1;

	mb->f_prior[k] = Realloc(mb->f_prior[k], n, zarn_prior_tp);
	memset(&mb->f_prior[k][K], 0, (AR_MAXTHETA + 1) * sizeof(zarn_prior_tp));
	mb->f_fixed[k] = Realloc(mb->f_fixed[k], n, int);
	mb->f_theta[k] = Realloc(mb->f_theta[k], n, double **);
	mb->f_initial[k] = Realloc(mb->f_initial[k], n, double);
	mb->f_theta_map[k] = Realloc(mb->f_theta_map[k], n, zarn_map_func_tp *);
	mb->f_theta_map_arg[k] = Realloc(mb->f_theta_map_arg[k], n, void *);
	// The PACFs default to the PC prior of a correlation with base 0.
	for (int j = 0; j <= AR_MAXTHETA; j++) {
		readers[j](mb, ff->ini, ff->sec, &mb->f_prior[k][K + j], (j == 0 ? "LOGGAMMA" : "PCCOR0"));
		mb->f_fixed[k][K + j] = 0;
		mb->f_initial[k][K + j] = 0.0;
		// Gives entries above the order a valid slot holding 0 too, so that no entry of f_theta is
		// left undefined.
		mb->f_theta[k][K + j] = zarn_theta_slots(0.0);
		mb->f_theta_map[k][K + j] = (j == 0 ? map_precision : map_phi);
		mb->f_theta_map_arg[k][K + j] = NULL;
	}
	if (mb->verbose) {
		printf("\t\tgroup.ntheta = [%1d]\n", p + 1);
	}
	// Keys of indices above the order are read, so that they count as used.
	static const char *keys[] = {"GROUP.FIXED%1d", "GROUP.INITIAL%1d", "GROUP.PRIOR%1d", "GROUP.HYPERID%1d",
				     "GROUP.PARAMETERS%1d", "GROUP.to.theta%1d", "GROUP.from.theta%1d"};
	for (int j = 0; j <= AR_MAXTHETA; j++) {
		for (const char *fmt : keys) {
			char key[32];
			snprintf(key, sizeof(key), fmt, j);
			zarn_get_string(ff->ini, ff->secname, key, NULL);
		}
	}

	for (int j = 0; j <= p; j++) {
		char key[32];
		snprintf(key, sizeof(key), "GROUP.FIXED%1d", j);
		int fixed = mb->f_fixed[k][K + j] = zarn_get_boolean(ff->ini, ff->secname, key, 0);
		char *tag = NULL, *utag = NULL;
		if (j == 0) {
			Pronvek_sprintf(&tag, "Group Log precision for %s", ff->secname);
			Pronvek_sprintf(&utag, "Group Precision for %s", ff->secname);
		} else {
			Pronvek_sprintf(&tag, "Group Intern PACF%1d for %s", j, ff->secname);
			Pronvek_sprintf(&utag, "Group PACF%1d for %s", j, ff->secname);
		}
		snprintf(key, sizeof(key), "GROUP.INITIAL%1d", j);
		double v = zarn_get_double(ff->ini, ff->secname, key, 0.0);
		// The tag has to be built before this call, and as in group_theta the returned value is
		// the one to store.
		v = zarn_theta_initial(mb, v, fixed, ff->secname, tag);
		double **slot = mb->f_theta[k][K + j];
		mb->f_initial[k][K + j] = v;
		for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
			slot[t][0] = v;
		}
		if (mb->verbose) {
			if (j == 0) {
				printf("\t\tinitialise (log_prec) group.theta[%1d]=[%g]\n", j, v);
			} else {
				printf("\t\tinitialise (PACF) theta[%1d]=[%g]\n", j, v);
			}
			printf("\t\tfixed[%1d]=[%1d]\n", j, fixed);
		}
		if (!fixed) {
			char *dir = NULL;
			zarn_prior_tp *prior = &mb->f_prior[k][K + j];
			// Folder numbers run one above the entry index: with K = 1 and p = 2 the entries 1, 2
			// and 3 write to parameter2, parameter3 and parameter4.
			Pronvek_sprintf(&dir, "%s-parameter%1d", mb->f_dir[k], K + 1 + j);
			zarn_theta_register(mb, slot, prior->hyperid, tag, utag, dir, prior->from_theta, prior->to_theta,
					    mb->f_theta_map[k][K + j], NULL);
			Free(dir);
		}
		Free(tag);
		Free(utag);
	}
	// Called last, when the arrays have their final size and the slots are filled. The record gets
	// the precision slot and the address of the first PACF entry, which is how group_Q's AR case
	// finds the current values.
	a->ardef = ar_def_new(mb->f_ngroup[k], p, mb->f_theta[k][K], &mb->f_theta[k][K + 1]);
}

// The random-walk record of an RW1 or RW2 group, scaled when asked.
static void group_walk(zarn_ffield_tp *ff, zarn_group_arg_tp *a, int scale)
{
	int G = a->ngroup, order = (a->model == G_RW1 ? 1 : 2);
	// Static because the walk records keep its address after this function returns. It is 1
	// because group_Q multiplies by the group precision itself.
	static double one = 1.0;

	if (a->cyclic) {
		if (scale) {
			zarn_error_general("Group: cannot scale.model with option cylic=TRUE. Contact developers.");
		}
		a->rwdef = Calloc(1, Pronvek_rwdef_tp);
		a->rwdef->n = G;
		a->rwdef->order = order;
		a->rwdef->cyclic = 1;
		a->rwdef->prec = &one;
		if (ff->mb->verbose) {
			printf("\t\tgroup.scale.model[%1d]\n", 0);
		}
		return;
	}
	a->crwdef = Calloc(1, Pronvek_crwdef_tp);
	a->crwdef->n = G;
	a->crwdef->order = order;
	a->crwdef->prec = &one;
	a->crwdef->layout = Pronvek_CRW_LAYOUT_SIMPLE;
	a->crwdef->position = Calloc(G, double);
	for (int g = 0; g < G; g++) {
		// Groups sit at the equally spaced positions 0, 1, ..., G - 1.
		a->crwdef->position[g] = g;
	}
	if (scale) {
		int status = Pronvek_crw_scale(a->crwdef);
		// A missing factor counts as failure even with status 0, because the verbose output below
		// reads through prec_scale.
		if (status || !a->crwdef->prec_scale) {
			zarn_ffield_error(ff, "scaling the group model failed with code %d", status);
		}
	}
	if (ff->mb->verbose) {
		printf("\t\tgroup.scale.model[%1d]\n", scale);
		if (scale) {
			printf("\t\tgroup.scale.model: prec_scale[%g]\n", *a->crwdef->prec_scale);
		}
	}
}

// The mean-function record takes the component's new graph and precision and
// nrep replicates; its mean still repeats every n nodes, over the groups too.
static void follow_bfunc2(zarn_tp *mb, int k, int nrep)
{
	Pronvek_bfunc2_tp *b = mb->f_bfunc2[k];
	if (b) {
		b->graph = mb->f_graph[k];
		b->Qfunc = mb->f_Qfunc[k];
		b->Qfunc_arg = mb->f_Qfunc_arg[k];
		b->nrep = nrep;
	}
}

// Steps run in a fixed order: read and check the settings, create the hyperparameters, build the
// graph and constraints from the ungrouped sizes, and only then enlarge the sizes and install
// Qfunc_group. A COPY component is skipped because its graph and precision come later from its
// target.
void zarn_ffield_group(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, G = mb->f_ngroup[k];
	if (G <= 1 || mb->f_id[k] == F_COPY) {
		return;
	}

	const char *model = zarn_get_string(ff->ini, ff->secname, "GROUP.MODEL", (char *) "EXCHANGEABLE");
	const group_model_tp *gm = NULL;
	for (const group_model_tp &m : group_models) {
		if (!strcasecmp(model, m.keyword)) {
			gm = &m;
			break;
		}
	}
	if (!gm) {
		zarn_error_general_fmt("%s: Unknown GROUP.MODEL: %s\n", ff->secname, model);
	}
	mb->f_group_model[k] = gm->id;
	const char *gfile = zarn_get_string(ff->ini, ff->secname, "GROUP.GRAPH", NULL);
	if (gfile) {
		zarn_context_key("GROUP.GRAPH", gfile);
		Pronvek_read_graph(&mb->f_group_graph[k], gfile);
	}
	mb->f_group_cyclic[k] = zarn_get_boolean(ff->ini, ff->secname, "GROUP.CYCLIC", 0);
	mb->f_group_order[k] = zarn_get_int(ff->ini, ff->secname, "GROUP.ORDER", -1);
	if (mb->verbose) {
		printf("\t\tgroup.model = %s\n", gm->keyword);
		printf("\t\tgroup.graph = %s\n", (gfile ? gfile : "<NONE>"));
		printf("\t\tgroup.cyclic = %s\n", (mb->f_group_cyclic[k] ? "True" : "False"));
		printf("\t\tgroup.order = %1d\n", mb->f_group_order[k]);
	}

	// Limits of the group models.
	int p = mb->f_group_order[k];
	// GROUP.ORDER defaults to -1, so leaving it out for an AR group ends the run here. Order 0 is
	// accepted and leaves the precision as the only hyperparameter.
	if (gm->id == G_AR && (p < 0 || p > AR_MAXTHETA)) {
		zarn_ffield_error(ff, "GROUP.MODEL = AR needs GROUP.ORDER from 0 to %d, not %d", AR_MAXTHETA, p);
	}
	if (mb->f_id[k] == F_AR && gm->id != G_AR) {
		zarn_ffield_error(ff, "model AR takes GROUP.MODEL = AR only, not %s", gm->keyword);
	}
	if (gm->id == G_AR && G < 2 * p) {
		zarn_ffield_error(ff, "GROUP.MODEL = AR with GROUP.ORDER = %d needs NGROUP >= %d, not %d", p, 2 * p, G);
	}
	// With two groups there is no second difference to penalise, and the ring link from 1 to G - 1
	// would join group 1 to itself.
	if (gm->id == G_RW2 && G < 3) {
		zarn_ffield_error(ff, "GROUP.MODEL = RW2 needs at least 3 groups, not %d", G);
	}
	if (gm->id == G_BESAG && !mb->f_group_graph[k]) {
		zarn_ffield_error(ff, "GROUP.MODEL = BESAG needs GROUP.GRAPH");
	}
	// The group graph is walked for G nodes and its neighbours are used as group numbers, so its
	// size must agree. The check above has already ended the run if there is no graph.
	if (gm->id == G_BESAG && mb->f_group_graph[k]->n != G) {
		zarn_ffield_error(ff, "GROUP.GRAPH has %d nodes, but NGROUP = %d", mb->f_group_graph[k]->n, G);
	}
	if ((gm->id == G_EXCHANGEABLE || gm->id == G_EXCHANGEABLEPOS) && mb->f_group_cyclic[k]) {
		zarn_ffield_error(ff, "GROUP.CYCLIC is not allowed with GROUP.MODEL = %s", gm->keyword);
	}

	zarn_group_arg_tp *a = Calloc(1, zarn_group_arg_tp);
	if (gm->id == G_AR) {
		group_ar_theta(ff, a, p);
	} else {
		group_theta(ff, a, gm);
	}

	Pronvek_graph_tp *g = NULL;
	zarn_make_group_graph(&g, mb->f_graph[k], G, gm->id, mb->f_group_cyclic[k], mb->f_group_order[k],
			      mb->f_group_graph[k]);
	// Must come before f_N is multiplied below, as it takes f_N as the length of one group.
	repeat_constraints(mb, k, G);

	a->n = mb->f_N[k];
	a->ngroup = G;
	a->model = gm->id;
	a->cyclic = mb->f_group_cyclic[k];
	a->group_graph = mb->f_group_graph[k];
	// Saved before f_Qfunc is replaced further down; taken afterwards, this would be Qfunc_group
	// itself and evaluation would never end.
	a->Qfunc = mb->f_Qfunc[k];
	a->Qfunc_arg = mb->f_Qfunc_arg[k];

	Pronvek_free_graph(mb->f_graph[k]);
	mb->f_graph[k] = g;
	mb->f_n[k] *= G;
	// From here on the whole grouped component counts as one unit: with 10 nodes and 3 groups f_N
	// becomes 30, while the group record keeps n = 10.
	mb->f_N[k] *= G;
	mb->f_rankdef[k] *= G;

	int adjust = zarn_get_int(ff->ini, ff->secname, "GROUP.ADJUST.FOR.CON.COMP", 1);
	int scale = zarn_get_int(ff->ini, ff->secname, "GROUP.SCALE.MODEL", 0);
	if (gm->id == G_BESAG) {
		a->besagdef = Calloc(1, zarn_besag_arg_tp);
		a->besagdef->graph = a->group_graph;
		if (scale) {
			zarn_besag_scale(a->besagdef, adjust);
		}
		if (mb->verbose) {
			printf("\t\tgroup.scale.model[%1d]\n", scale);
			printf("\t\tgroup.adjust.for.con.comp[%1d]\n", (scale ? adjust : 0));
			if (scale) {
				printf("\t\tgroup.scale.model: prec_scale[%g]\n", *a->besagdef->prec_scale);
			}
		}
	} else if (gm->id == G_RW1 || gm->id == G_RW2) {
		group_walk(ff, a, scale);
	}
	mb->f_Qfunc[k] = Qfunc_group;
	mb->f_Qfunc_arg[k] = a;
	follow_bfunc2(mb, k, 1);
}

// ---------------------------------------------------------------------------
// Replication

double Qfunc_replicate(int i, int j, void *arg)
{
	zarn_replicate_arg_tp *a = (zarn_replicate_arg_tp *) arg;
	int n = a->n;
	return a->Qfunc((i + n) % n, (j + n) % n, a->Qfunc_arg);
}

// The old graph is freed once the new one is built, so other pointers to it must not be used after
// this call.
int zarn_replicate_graph(Pronvek_graph_tp **graph, int nrep)
{
	if (!graph || !*graph || nrep <= 1) {
		return 0;
	}

	Pronvek_ged_tp *ged = NULL;
	Pronvek_ged_init(&ged, NULL);
	for (int r = 0; r < nrep; r++) {
		Pronvek_ged_insert_graph(ged, *graph, r * (*graph)->n);
	}
	Pronvek_graph_tp *g = NULL;
	Pronvek_ged_build(&g, ged);
	Pronvek_ged_free(ged);
	Pronvek_free_graph(*graph);
	*graph = g;
	return 0;
}

void zarn_ffield_replicate(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k, R = mb->f_nrep[k];
	if (R <= 1 || mb->f_id[k] == F_COPY) {
		return;
	}

	zarn_replicate_arg_tp *a = Calloc(1, zarn_replicate_arg_tp);
	a->Qfunc = mb->f_Qfunc[k];
	a->Qfunc_arg = mb->f_Qfunc_arg[k];
	// One replicate is the component including its groups. Unlike grouping, replication leaves
	// f_n, f_N and f_rankdef as they are, so f_N still has the right block length for the
	// constraints below.
	a->n = mb->f_N[k];
	zarn_replicate_graph(&mb->f_graph[k], R);
	mb->f_Qfunc[k] = Qfunc_replicate;
	mb->f_Qfunc_arg[k] = a;
	repeat_constraints(mb, k, R);
	follow_bfunc2(mb, k, R);
}

// ---------------------------------------------------------------------------
// COPY

double Qfunc_copy_part00(int i, int j, void *arg)
{
	zarn_copy_arg_tp *a = (zarn_copy_arg_tp *) arg;
	double q = a->Qfunc(i, j, a->Qfunc_arg);
	if (i == j) {
		double beta = a->map_beta(a->beta[Pronvek_thread_id][0], ZARN_MAP_FORWARD, a->map_beta_arg);
		q += a->precision * beta * beta;
	}
	return q;
}

// The indices are ignored, so it must be asked only for a node and its own copy.
double Qfunc_copy_part01(int, int, void *arg)
{
	zarn_copy_arg_tp *a = (zarn_copy_arg_tp *) arg;
	double beta = a->map_beta(a->beta[Pronvek_thread_id][0], ZARN_MAP_FORWARD, a->map_beta_arg);
	return -a->precision * beta;
}

double Qfunc_copy_part11(int, int, void *arg)
{
	return ((zarn_copy_arg_tp *) arg)->precision;
}

static void copy_priors(zarn_ffield_tp *ff)
{
	zarn_read_prior(ff->mb, ff->ini, ff->sec, &ff->mb->f_prior[ff->k][0], "NORMAL-1");
}

static void copy_hyper(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;
	const char *s = ff->secname;

	const char *of = zarn_get_string(ff->ini, s, "OF", NULL);
	if (!of) {
		zarn_error_missing_required_field(FN, s, "of");
	}
	mb->f_of[k] = Pronvek_strdup(of);
	if (mb->verbose) {
		printf("\t\tof=[%s]\n", of);
	}
	const char *sameas = zarn_get_string(ff->ini, s, "SAMEAS", NULL);
	// SAME.AS wins when both spellings are given, since the value of SAMEAS is only its default.
	sameas = zarn_get_string(ff->ini, s, "SAME.AS", (char *) sameas);
	if (sameas) {
		mb->f_same_as[k] = Pronvek_strdup(sameas);
		if (mb->verbose) {
			printf("\t\tsame.as=[%s]\n", sameas);
		}
	}
	mb->f_precision[k] = zarn_get_double(ff->ini, s, "PRECISION", mb->f_precision[k]);
	if (mb->verbose) {
		printf("\t\tprecision=[%f]\n", mb->f_precision[k]);
	}
	// Without a FIXED key in the section beta is fixed; it is estimated only when the key is
	// written out and says so.
	if (zarn_get_int(ff->ini, s, "FIXED", -1) == -1) {
		mb->f_fixed[k][0] = 1;
		if (mb->verbose) {
			printf("\t\tfixed=[%d]\n", mb->f_fixed[k][0]);
		}
	}
	int fixed = mb->f_fixed[k][0];

	double *range = zarn_ffield_range(ff);

	char *tag = NULL, *utag = NULL;
	Pronvek_sprintf(&tag, "Beta_intern for %s", s);
	Pronvek_sprintf(&utag, "Beta for %s", s);
	double v = zarn_get_double(ff->ini, s, "INITIAL", 1.0);
	if (v == 0.0) {
		zarn_error_general("The initial value for the scaling (beta) in a copy-model, cannot be zero");
	}
	// A copy that borrows its beta through SAME.AS has no hyperparameter of its own, so it is
	// treated as fixed for the initial value and is not registered.
	int registered = (!sameas && !fixed);
	v = zarn_theta_initial(mb, v, !registered, s, tag);
	double **slot = ff->pool[ZARN_FFIELD_NPOOL - 1];
	mb->f_initial[k][0] = v;
	for (int t = 0; t < Pronvek_MAX_THREADS(); t++) {
		slot[t][0] = v;
	}
	if (mb->verbose) {
		printf("\t\trange[%g, %g]\n", range[0], range[1]);
		printf("\t\tinitialise beta[%g]\n", v);
		printf("\t\tfixed=[%1d]\n", fixed);
	}
	mb->f_theta[k][0] = slot;
	mb->f_theta_map[k][0] = map_beta;
	mb->f_theta_map_arg[k][0] = range;

	if (registered) {
		char *dir = NULL;
		zarn_prior_tp *prior = &mb->f_prior[k][0];
		Pronvek_sprintf(&dir, "%s-parameter", mb->f_dir[k]);
		zarn_theta_register(mb, slot, prior->hyperid, tag, utag, dir, prior->from_theta, prior->to_theta, map_beta,
				    range);
		Free(dir);
	}
	Free(tag);
	Free(utag);
}

static void copy_precision(zarn_ffield_tp *ff)
{
	zarn_tp *mb = ff->mb;
	int k = ff->k;

	if (mb->f_sumzero[k] || zarn_get_string(ff->ini, ff->secname, "EXTRACONSTRAINT", NULL)) {
		zarn_ffield_error(ff, "a COPY component takes its constraints from the copied one: CONSTRAINT and "
				  "EXTRACONSTRAINT are not allowed");
	}
	// Placeholders until zarn_add_copyof fills them in. The target may stand later in the file, so
	// its size and precision cannot be read yet.
	mb->f_Qfunc[k] = NULL;
	mb->f_Qfunc_arg[k] = NULL;
	mb->f_rankdef[k] = 0.0;
	mb->f_n[k] = mb->f_N[k] = -1;
}

static const zarn_ffield_cases_tp copy_cases = {F_COPY, copy_priors, NULL, copy_hyper, copy_precision};

const zarn_ffield_cases_tp *zarn_ffield_cases_copy(int id)
{
	return (id == F_COPY ? &copy_cases : NULL);
}

int find_tag(zarn_tp *mb, const char *name)
{
	// A NULL name matches nothing and gives -1, and components without a tag are passed over.
	for (int i = 0; name && i < mb->nf; i++) {
		if (mb->f_tag[i] && !strcasecmp(mb->f_tag[i], name)) {
			return i;
		}
	}
	return -1;
}

int find_f(zarn_tp *mb, int code)
{
	for (int i = 0; i < mb->nf; i++) {
		if (mb->f_id[i] == code) {
			return i;
		}
	}
	return -1;
}

int count_f(zarn_tp *mb, int code)
{
	int n = 0;
	for (int i = 0; i < mb->nf; i++) {
		n += (mb->f_id[i] == code);
	}
	return n;
}

zarn_ffield_list_tp *find_all_f(zarn_tp *mb, int code)
{
	zarn_ffield_list_tp *list = Calloc(1, zarn_ffield_list_tp);
	list->n = count_f(mb, code);
	if (list->n > 0) {
		list->idx = Calloc(list->n, int);
		for (int i = 0, m = 0; i < mb->nf; i++) {
			if (mb->f_id[i] == code) {
				list->idx[m++] = i;
			}
		}
	}
	return list;
}

// The component whose beta slot copy i uses: SAME.AS followed to the copy
// that owns its slot (a chain C same as B same as A ends at A).
static int beta_owner(zarn_tp *mb, int i, int t)
{
	int s = i;
	for (int hops = 0; mb->f_same_as[s]; hops++) {
		const char *name = mb->f_same_as[s];
		int next = find_tag(mb, name);
		if (next < 0) {
			zarn_error_general_fmt("ffield %1d is F_COPY but same.as=[%s] is not found", s, name);
		}
		if (mb->f_id[next] != F_COPY) {
			zarn_error_general_fmt("ffield [%s] is a copy of [%s], but same.as=[%s] which is not F_COPY\n",
					       mb->f_tag[i], mb->f_tag[t], name);
		}
		if (next == s) {
			zarn_error_general_fmt("ffield [%s] is a copy of [%s], but same.as=[%s] which is not allowed.\n",
					       mb->f_tag[i], mb->f_tag[t], name);
		}
		if (next > s) {
			zarn_error_general_fmt("ffield [%s] is a copy of [%s], but same.as=[%s] which is after; please swap. "
					       "%1d > %1d\n", mb->f_tag[i], mb->f_tag[t], name, next, s);
		}
		s = next;
	}
	return s;
}

// Runs once, when nf is final, and in ascending order, because a copy of a copy needs the sizes
// and precision its target received in an earlier pass.
int zarn_add_copyof(zarn_tp *mb)
{
	for (int i = 0; i < mb->nf; i++) {
		if (mb->f_id[i] != F_COPY) {
			continue;
		}
		int t = find_tag(mb, mb->f_of[i]);
		if (t < 0 || t == i) {
			zarn_error_general_fmt("ffield %1d is F_COPY and a copy of %s which is not found", i, mb->f_of[i]);
		}
		if (mb->f_id[t] == F_COPY && t > i) {
			zarn_error_general_fmt("ffield [%s] is a copy of a (later defined) F_COPY field [%s]; please swap",
					       mb->f_tag[i], mb->f_tag[t]);
		}
		int s = beta_owner(mb, i, t);

		// Made at the first copy and sized by all components; pairs that are not coupled keep a
		// NULL entry.
		if (!mb->ff_Qfunc) {
			mb->ff_Qfunc = Calloc(mb->nf, Pronvek_Qfunc_tp **);
			mb->ff_Qfunc_arg = Calloc(mb->nf, void **);
			for (int j = 0; j < mb->nf; j++) {
				mb->ff_Qfunc[j] = Calloc(mb->nf, Pronvek_Qfunc_tp *);
				mb->ff_Qfunc_arg[j] = Calloc(mb->nf, void *);
			}
		}

		Pronvek_free_graph(mb->f_graph[i]);
		mb->f_graph[i] = NULL;
		Pronvek_make_linear_graph(&mb->f_graph[i], mb->f_Ntotal[t], 0, 0);
		Pronvek_free_constr(mb->f_constr[i]);
		mb->f_constr[i] = NULL;
		mb->f_sumzero[i] = 0;
		mb->f_rankdef[i] = 0.0;

		zarn_copy_arg_tp *a = Calloc(1, zarn_copy_arg_tp);
		a->precision = mb->f_precision[i];
		// Value, map and range all come from the owner, so copies that share a beta always see the
		// same one.
		a->beta = mb->f_theta[s][0];
		// Taken before the target's function is replaced below, which lets copies stack. If
		// components 1 and 2 both copy 0, the record of 2 wraps that of 1, and the diagonal of 0
		// gains both precision * beta^2 terms.
		a->Qfunc = mb->f_Qfunc[t];
		a->Qfunc_arg = mb->f_Qfunc_arg[t];
		a->map_beta = mb->f_theta_map[s][0];
		a->map_beta_arg = mb->f_theta_map_arg[s][0];
		if (s != i) {
			// The owner's slot is used instead, so the copy's own entry is cleared. An owner has
			// no SAME.AS, hence its entry is never cleared and stays available to later copies.
			mb->f_theta[i][0] = NULL;
		}

		mb->f_Qfunc[t] = Qfunc_copy_part00;
		mb->f_Qfunc_arg[t] = a;
		mb->f_Qfunc[i] = Qfunc_copy_part11;
		mb->f_Qfunc_arg[i] = a;
		// Stored under both orders so that the cross block is found whichever component is named
		// first.
		mb->ff_Qfunc[i][t] = mb->ff_Qfunc[t][i] = Qfunc_copy_part01;
		mb->ff_Qfunc_arg[i][t] = mb->ff_Qfunc_arg[t][i] = a;

		mb->f_n[i] = mb->f_n[t];
		mb->f_N[i] = mb->f_N[t];
		mb->f_Ntotal[i] = mb->f_Ntotal[t];
	}
	return 0;
}
