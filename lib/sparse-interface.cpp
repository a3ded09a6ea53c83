// Reordering ids and names, solver types and the process-wide switches of the
// sparse solvers, and the dispatch of solver operations by solver type.
#include <limits.h>
#include <omp.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <stdlib.h>

#include <mutex>
#include <unordered_map>

#include "error-handler.h"
#include "smtp-band.h"
#include "smtp-taucs.h"
#include "sparse-interface.h"
#include "timer.h"

// Routes reordering, build, factorisation, solve, log determinant and conditional moment calls on
// a factor record to the band, supernodal or profile routines, chosen by the record's smtp field.
// Reordering comes first and fills remap and bandwidth; build then stores a matrix in bchol or
// TAUCS_L, factorisation works on that same field, and the solves read it. Failure codes travel
// back through one helper that reports them and hands them on. The process-wide switches are plain
// globals read without a lock, so they must not change while other threads use them. Parts such as
// remap can have several holders, tracked by a count under a mutex, and the kept-units tables are
// built once and then read by many threads.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The holders beyond the first of every shared part.
static std::mutex parts_lock;
static std::unordered_map<const void *, long> parts_extra;

// Registers one more holder of part and returns the same pointer. A part that is absent from the
// map has exactly one holder, so unshared parts need no entry. After two shares the count is 2,
// and three releases then return 0, 0 and 1. NULL is passed through uncounted.
void *Pronvek_part_share(void *part)
{
	if (part) {
		std::lock_guard<std::mutex> lock(parts_lock);
		parts_extra[part]++;
	}
	return part;
}

// Gives up one hold on part and returns 1 only when the caller was the last holder, who must then
// free it; nothing is freed here. NULL gives 0, so callers skip the free for it.
int Pronvek_part_release(void *part)
{
	if (!part) {
		return 0;
	}
	std::lock_guard<std::mutex> lock(parts_lock);
	auto it = parts_extra.find(part);
	if (it == parts_extra.end()) {
		return 1;
	}
	// The entry goes as soon as the count reaches 0, because absence is what marks a single
	// holder. A leftover entry would make the last release return 0 and the part would never be
	// freed; it could also be inherited by a later allocation at the same address.
	if (--it->second == 0) {
		parts_extra.erase(it);
	}
	return 0;
}

int Pronvek_smtp = Pronvek_SMTP_TAUCS;
// Read at the time of each reordering, not stored in the record, so a change affects only the
// reorderings made afterwards.
int Pronvek_reorder = Pronvek_REORDER_DEFAULT;
int Pronvek_catch_error_for_zarn = 0;
Pronvek_global_node_tp Pronvek_global_node = {2.0, INT_MAX};

// Names of the reordering ids 0..11, indexed by id.
static const char *const reorder_names[] = {
	"default", "identity", "band", "metis", "genmmd", "amd",
	"md", "mmd", "amdbar", "amdc", "amdbarc", "reverseidentity",
};

static const int n_reorder_names = (int) (sizeof(reorder_names) / sizeof(reorder_names[0]));

// Returns 1 for the solver types 1 (band), 2 (supernodal) and 3 (profile), else 0.
int Pronvek_valid_smtp(int smtp)
{
	return (smtp == Pronvek_SMTP_BAND || smtp == Pronvek_SMTP_TAUCS || smtp == Pronvek_SMTP_PROFILE);
}

// Returns the name of a reordering id, a string constant: "auto" for -1, the
// table name for 0..11. Any other id is reported (error 9) and gives "(unknown reording)".
const char *Pronvek_reorder_name(int id)
{
	// The id -1 has no slot in the table and must be caught before the range test, which would
	// reject it.
	if (id == Pronvek_REORDER_AUTO) {
		return "auto";
	}
	if (id >= 0 && id < n_reorder_names) {
		return reorder_names[id];
	}
	Pronvek_notice(stderr, "\n\t*** ERROR *** Reordering [%d] not defined.\n", id);
	Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `0 == 1' is not TRUE");
	return "(unknown reording)";
}

// Returns the id of a reordering name, compared without regard to case; "auto"
// gives -1 silently. Any other name is reported (error 9) and gives -1.
int Pronvek_reorder_id(const char *name)
{
	// The order in which the names are tried.
	static const int ids[] = {
		Pronvek_REORDER_DEFAULT, Pronvek_REORDER_IDENTITY, Pronvek_REORDER_REVERSE_IDENTITY,
		Pronvek_REORDER_BAND, Pronvek_REORDER_METIS, Pronvek_REORDER_GENMMD,
		Pronvek_REORDER_AMD, Pronvek_REORDER_AMDBAR, Pronvek_REORDER_MD,
		Pronvek_REORDER_MMD, Pronvek_REORDER_AMDC, Pronvek_REORDER_AMDBARC,
	};

	if (name) {
		for (int id : ids) {
			if (!strcasecmp(name, reorder_names[id])) {
				return id;
			}
		}
		// Tried apart from the loop because its id, -1, cannot index reorder_names. An unknown or
		// NULL name returns the same value, so a caller can tell the two apart only by the error
		// report.
		if (!strcasecmp(name, "auto")) {
			return Pronvek_REORDER_AUTO;
		}
	}
	Pronvek_notice(stderr, "\n\t*** ERROR *** Reordering [%s] not defined.\n", name ? name : "(null)");
	Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `0 == 1' is not TRUE");
	return Pronvek_REORDER_AUTO;
}

// Announces a NaN or infinite value at entry (i, j). In catch mode it returns after printing, and
// the caller must then give up on the matrix itself; otherwise the program is stopped here.
void Pronvek_announce_bad_value(const char *id, const char *function, int line, int i, int j)
{
	static const char *const text =
		"\n\t%s\n\tFunction: %s(), Line: %1d, Thread: %1d\n\tVariable evaluates to NAN or INF. idx=(%1d,%1d). I will try to fix it...";
	if (Pronvek_catch_error_for_zarn) {
		Pronvek_notice(stdout, text, id, function, line, omp_get_thread_num(), i, j);
	} else {
		Pronvek_stop(stdout, Pronvek_STOP_ABORT, text, id, function, line, omp_get_thread_num(), i, j);
	}
}

// Announces a failed factorisation and returns the not-positive-definite code in both modes, so a
// solver can return the result of this call directly. The file argument is used only by the error
// handler, since the catch-mode message does not print it.
int Pronvek_announce_not_posdef(const char *file, const char *id, const char *function, int line)
{
	if (Pronvek_catch_error_for_zarn) {
		Pronvek_notice(stdout, "\n\t%s\n\tFunction: %s(), Line: %1d, Thread: %1d\n\tFail to factorize Q. I will try to fix it...\n\n",
			       id, function, line, omp_get_thread_num());
	} else {
		Pronvek_handle_error(file, function, line, id, Pronvek_ERR_NOT_POSDEF, NULL);
	}
	return Pronvek_ERR_NOT_POSDEF;
}

// ---------------------------------------------------------------------------
// Dispatch of the solver operations by the record's solver type.

// The profile solver is recognised but not built: each of its operations stops the program.
#define PROFILE_STOP(name, args) \
	int name args \
	{ \
		Pronvek_stop(stderr, Pronvek_STOP_ABORT, "\n\t*** ERROR *** %s: the profile solver is not available.\n", __func__); \
	}
// These bodies have no return statement although they return int, which is valid only because
// Pronvek_stop with the abort mode does not come back. They still need the real signatures, as the
// switches below call them like the other solvers' routines.
PROFILE_STOP(Pronvek_compute_reordering_PROFILE, (Pronvek_sm_fact_tp *, Pronvek_graph_tp *))
PROFILE_STOP(Pronvek_build_sparse_matrix_PROFILE, (Pronvek_sm_fact_tp *, Pronvek_Qfunc_tp *, void *, Pronvek_graph_tp *))
PROFILE_STOP(Pronvek_factorise_sparse_matrix_PROFILE, (Pronvek_sm_fact_tp *, Pronvek_graph_tp *))
PROFILE_STOP(Pronvek_free_fact_sparse_matrix_PROFILE, (Pronvek_sm_fact_tp *))
PROFILE_STOP(Pronvek_solve_l_sparse_matrix_PROFILE, (double *, Pronvek_sm_fact_tp *, Pronvek_graph_tp *))
PROFILE_STOP(Pronvek_solve_lt_sparse_matrix_PROFILE, (double *, Pronvek_sm_fact_tp *, Pronvek_graph_tp *))
PROFILE_STOP(Pronvek_solve_llt_sparse_matrix_PROFILE, (double *, Pronvek_sm_fact_tp *, Pronvek_graph_tp *))
PROFILE_STOP(Pronvek_solve_lt_sparse_matrix_special_PROFILE, (double *, Pronvek_sm_fact_tp *, Pronvek_graph_tp *, int, int, int))
PROFILE_STOP(Pronvek_solve_l_sparse_matrix_special_PROFILE, (double *, Pronvek_sm_fact_tp *, Pronvek_graph_tp *, int, int, int))
PROFILE_STOP(Pronvek_log_determinant_PROFILE, (double *, Pronvek_sm_fact_tp *, Pronvek_graph_tp *))
PROFILE_STOP(Pronvek_comp_cond_meansd_PROFILE, (double *, double *, int, double *, int, Pronvek_sm_fact_tp *, Pronvek_graph_tp *))
#undef PROFILE_STOP

int Pronvek_compute_reordering(Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph, Pronvek_global_node_tp *global_node)
{
	// Fills sm_fact->remap and then derives the bandwidth from it. An array already held in remap
	// is not freed here, so an earlier reordering has to be released with Pronvek_free_reordering
	// first.
	Pronvek_ASSERT_RETURN(sm_fact, Pronvek_ERR_PTR);

	// The rule is copied to a local, so the ordering routine gets a non-NULL pointer and the
	// caller's rule stays as it was.
	Pronvek_global_node_tp rule = (global_node ? *global_node : Pronvek_global_node);
	int id = Pronvek_reorder;
	// The automatic id, -1, lies below the range and is refused too: it must have been replaced by
	// a concrete id before this call.
	if (id < Pronvek_REORDER_DEFAULT || id > Pronvek_REORDER_REVERSE_IDENTITY) {
		Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `0 == 1' is not TRUE");
		return Pronvek_ERR_INTERNAL;
	}

	Pronvek_ENTER_ROUTINE;
	int rc = Pronvek_SUCCESS;
	if (id == Pronvek_REORDER_DEFAULT) {
		// Only the default id looks at the solver type. An explicit id picks the ordering routine
		// by itself, so a band record can carry a supernodal ordering and the reverse.
		switch (sm_fact->smtp) {
		case Pronvek_SMTP_TAUCS:
			rc = Pronvek_compute_reordering_TAUCS(&(sm_fact->remap), graph, id, &rule);
			break;
		case Pronvek_SMTP_BAND:
			rc = Pronvek_compute_reordering_BAND(&(sm_fact->remap), graph);
			break;
		case Pronvek_SMTP_PROFILE:
			Pronvek_compute_reordering_PROFILE(sm_fact, graph);
			break;
		default:
			Pronvek_LEAVE_ROUTINE;
			Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `1 == 0' is not TRUE");
			return Pronvek_ERR_INTERNAL;
		}
	} else if (id == Pronvek_REORDER_BAND) {
		rc = Pronvek_compute_reordering_BAND(&(sm_fact->remap), graph);
	} else {
		rc = Pronvek_compute_reordering_TAUCS(&(sm_fact->remap), graph, id, &rule);
	}
	// The timer is left before the error is raised, as on the other exits of this function; the
	// enter and leave calls must stay paired. The bandwidth is not updated on this path.
	if (rc != Pronvek_SUCCESS) {
		Pronvek_LEAVE_ROUTINE;
		Pronvek_ERROR(rc);
		return rc;
	}

	// An empty or NULL graph can succeed without producing an array; the bandwidth -1 then records
	// that there is no ordering to measure.
	if (sm_fact->remap) {
		Pronvek_compute_bandwidth(&(sm_fact->bandwidth), graph, sm_fact->remap);
	} else {
		sm_fact->bandwidth = -1;
	}
	Pronvek_LEAVE_ROUTINE;
	return Pronvek_SUCCESS;
}

// Drops this record's hold on remap and frees the array only if no other record shares it. The
// pointer is cleared in either case, so a second call on the record does nothing harmful, and a
// NULL record is accepted.
int Pronvek_free_reordering(Pronvek_sm_fact_tp *sm_fact)
{
	if (sm_fact) {
		Pronvek_ENTER_ROUTINE;
		if (Pronvek_part_release(sm_fact->remap)) {
			Free(sm_fact->remap);
		}
		sm_fact->remap = NULL;
		sm_fact->bandwidth = 0;
		Pronvek_LEAVE_ROUTINE;
	}
	return Pronvek_SUCCESS;
}

// Passes a non-zero code on with one report; build and factorisation failures
// go back silently under catch mode (the solver has announced them).
static int pass_on(int rc, int catchable, const char *function, int line)
{
	// With catch mode on, a code 2 from factorisation is returned without a report, while the same
	// code from a solve, where catchable is 0, is still reported. The code itself is never
	// altered.
	if (rc != Pronvek_SUCCESS && !(catchable && Pronvek_catch_error_for_zarn)) {
		Pronvek_handle_error(__FILE__, function, line, Pronvek_source_id, rc, NULL);
	}
	return rc;
}
// A macro rather than a direct call, so that __func__ and __LINE__ name the operation that failed
// and not the helper.
#define PASS_ON(rc, catchable) pass_on((rc), (catchable), __func__, __LINE__)

// Reports an unknown solver type: with the message for the record's life-cycle
// operations, without it for the solves.
static int unknown_smtp(int with_msg, const char *function, int line)
{
	Pronvek_handle_error(__FILE__, function, line, Pronvek_source_id, Pronvek_ERR_INTERNAL,
			     with_msg ? "Condition `1 == 0' is not TRUE" : NULL);
	return Pronvek_ERR_INTERNAL;
}
#define UNKNOWN_SMTP(with_msg) unknown_smtp((with_msg), __func__, __LINE__)

// Needs the ordering already in the record, since both remap and, for the band solver, bandwidth
// are inputs. The matrix goes into bchol or TAUCS_L, the fields that factorisation works on next.
int Pronvek_build_sparse_matrix(Pronvek_sm_fact_tp *sm_fact, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_graph_tp *graph)
{
	Pronvek_ASSERT_RETURN(sm_fact, Pronvek_ERR_PTR);

	Pronvek_ENTER_ROUTINE;
	int rc;
	switch (sm_fact->smtp) {
	case Pronvek_SMTP_BAND:
		rc = Pronvek_build_sparse_matrix_BAND(&(sm_fact->bchol), Qfunc, Qfunc_arg, graph, sm_fact->remap, sm_fact->bandwidth);
		break;
	case Pronvek_SMTP_TAUCS:
		rc = Pronvek_build_sparse_matrix_TAUCS(&(sm_fact->TAUCS_L), Qfunc, Qfunc_arg, graph, sm_fact->remap);
		break;
	case Pronvek_SMTP_PROFILE:
		rc = Pronvek_build_sparse_matrix_PROFILE(sm_fact, Qfunc, Qfunc_arg, graph);
		break;
	default:
		Pronvek_LEAVE_ROUTINE;
		return UNKNOWN_SMTP(1);
	}
	Pronvek_LEAVE_ROUTINE;
	return PASS_ON(rc, 1);
}

int Pronvek_factorise_sparse_matrix(Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph)
{
	Pronvek_ASSERT_RETURN(sm_fact, Pronvek_ERR_PTR);

	Pronvek_ENTER_ROUTINE;
	int rc;
	switch (sm_fact->smtp) {
	case Pronvek_SMTP_BAND:
		rc = Pronvek_factorise_sparse_matrix_BAND(sm_fact->bchol, &(sm_fact->finfo), graph, sm_fact->bandwidth);
		break;
	case Pronvek_SMTP_TAUCS:
		// The fields are passed by address because the call replaces the built matrix by its
		// factor, and because an analysis already in TAUCS_symb_fact is reused instead of being
		// made again. Keeping that field between factorisations of the same pattern saves the
		// analysis.
		rc = Pronvek_factorise_sparse_matrix_TAUCS(&(sm_fact->TAUCS_L), &(sm_fact->TAUCS_symb_fact), &(sm_fact->finfo),
							   &(sm_fact->TAUCS_L_inv_diag));
		break;
	case Pronvek_SMTP_PROFILE:
		rc = Pronvek_factorise_sparse_matrix_PROFILE(sm_fact, graph);
		break;
	default:
		Pronvek_LEAVE_ROUTINE;
		return UNKNOWN_SMTP(1);
	}
	Pronvek_LEAVE_ROUTINE;
	return PASS_ON(rc, 1);
}

// Releases the factor but leaves remap and bandwidth alone, so the record can be built again with
// the same ordering. The pointers are cleared whatever code comes back, which keeps a repeated
// call from freeing them twice.
int Pronvek_free_fact_sparse_matrix(Pronvek_sm_fact_tp *sm_fact)
{
	if (!sm_fact) {
		return Pronvek_SUCCESS;
	}

	Pronvek_ENTER_ROUTINE;
	int rc = Pronvek_SUCCESS;
	switch (sm_fact->smtp) {
	case Pronvek_SMTP_BAND:
		rc = Pronvek_free_fact_sparse_matrix_BAND(sm_fact->bchol);
		sm_fact->bchol = NULL;
		break;
	case Pronvek_SMTP_TAUCS:
		rc = Pronvek_free_fact_sparse_matrix_TAUCS(sm_fact->TAUCS_L, sm_fact->TAUCS_L_inv_diag, sm_fact->TAUCS_symb_fact);
		sm_fact->TAUCS_L = NULL;
		sm_fact->TAUCS_L_inv_diag = NULL;
		sm_fact->TAUCS_symb_fact = NULL;
		break;
	case Pronvek_SMTP_PROFILE:
		rc = Pronvek_free_fact_sparse_matrix_PROFILE(sm_fact);
		break;
	default:
		Pronvek_LEAVE_ROUTINE;
		return UNKNOWN_SMTP(1);
	}
	Pronvek_LEAVE_ROUTINE;
	return PASS_ON(rc, 0);
}

// Solves: x has the graph's n entries in node numbering (b in, solution out).
enum { SOLVE_L, SOLVE_LT, SOLVE_LLT };

// Picks the routine by solver type and then by kind of solve; the inner default cases stand for
// SOLVE_LLT. It reads sm_fact unchecked, so callers test it first. An unknown type gives -1,
// outside the solvers' own codes, and the caller turns that into the report under its own name.
static int solve(int which, double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph)
{
	switch (sm_fact->smtp) {
	case Pronvek_SMTP_BAND:
		switch (which) {
		case SOLVE_L:
			return Pronvek_solve_l_sparse_matrix_BAND(x, sm_fact->bchol, graph, sm_fact->remap, sm_fact->bandwidth);
		case SOLVE_LT:
			return Pronvek_solve_lt_sparse_matrix_BAND(x, sm_fact->bchol, graph, sm_fact->remap, sm_fact->bandwidth);
		default:
			return Pronvek_solve_llt_sparse_matrix_BAND(x, sm_fact->bchol, graph, sm_fact->remap, sm_fact->bandwidth);
		}
	case Pronvek_SMTP_TAUCS:
		switch (which) {
		case SOLVE_L:
			return Pronvek_solve_l_sparse_matrix_TAUCS(x, sm_fact->TAUCS_L, graph, sm_fact->remap);
		case SOLVE_LT:
			return Pronvek_solve_lt_sparse_matrix_TAUCS(x, sm_fact->TAUCS_L, graph, sm_fact->remap);
		default:
			return Pronvek_solve_llt_sparse_matrix_TAUCS(x, sm_fact->TAUCS_L, graph, sm_fact->remap);
		}
	case Pronvek_SMTP_PROFILE:
		switch (which) {
		case SOLVE_L:
			return Pronvek_solve_l_sparse_matrix_PROFILE(x, sm_fact, graph);
		case SOLVE_LT:
			return Pronvek_solve_lt_sparse_matrix_PROFILE(x, sm_fact, graph);
		default:
			return Pronvek_solve_llt_sparse_matrix_PROFILE(x, sm_fact, graph);
		}
	default:
		return -1;
	}
}

// The timed plain solves share one body.
#define TIMED_SOLVE(name, which) \
	int name(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph) \
	{ \
		Pronvek_ASSERT_RETURN(sm_fact, Pronvek_ERR_PTR); \
		Pronvek_ENTER_ROUTINE; \
		int rc = solve((which), x, sm_fact, graph); \
		Pronvek_LEAVE_ROUTINE; \
		return (rc < 0 ? UNKNOWN_SMTP(0) : PASS_ON(rc, 0)); \
	}
TIMED_SOLVE(Pronvek_solve_l_sparse_matrix, SOLVE_L)
TIMED_SOLVE(Pronvek_solve_lt_sparse_matrix, SOLVE_LT)
TIMED_SOLVE(Pronvek_solve_llt_sparse_matrix, SOLVE_LLT)
#undef TIMED_SOLVE

int Pronvek_solve_llt_sparse_matrix_special(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph, int idx)
{
	// Solves for column idx of the inverse, with x holding the unit vector of node idx on entry.
	// Only the supernodal routine makes use of idx; the band and profile types run the ordinary
	// full solve, which depends on x alone.
	Pronvek_ASSERT_RETURN(sm_fact, Pronvek_ERR_PTR);

	Pronvek_ENTER_ROUTINE;
	int rc;
	switch (sm_fact->smtp) {
	case Pronvek_SMTP_TAUCS:
		rc = Pronvek_solve_llt_sparse_matrix_special_TAUCS(x, sm_fact->TAUCS_L, sm_fact->TAUCS_L_inv_diag, graph,
								    sm_fact->remap, idx);
		break;
	case Pronvek_SMTP_BAND:
	case Pronvek_SMTP_PROFILE:
		rc = solve(SOLVE_LLT, x, sm_fact, graph);
		break;
	default:
		Pronvek_LEAVE_ROUTINE;
		return UNKNOWN_SMTP(0);
	}
	Pronvek_LEAVE_ROUTINE;
	return PASS_ON(rc, 0);
}

int Pronvek_solve_llt_sparse_matrix_units_mapped(double *x, int nb, Pronvek_sm_fact_tp *sm_fact,
						 Pronvek_graph_tp *graph, const int *idx)
{
	// Solves for nb unit vectors at once and stores the solutions interleaved in the reordered
	// numbering. All indices are checked before any work, so a bad one leaves x untouched.
	Pronvek_ASSERT_RETURN(sm_fact && graph && idx && nb >= 1 && nb <= PRONVEK_UNITS_SOLVE_MAX, Pronvek_ERR_ARG);
	for (int r = 0; r < nb; r++) {
		Pronvek_ASSERT_RETURN(idx[r] >= 0 && idx[r] < graph->n, Pronvek_ERR_ARG);
	}
	Pronvek_ENTER_ROUTINE;
	int rc = Pronvek_SUCCESS;
	if (sm_fact->smtp == Pronvek_SMTP_TAUCS) {
		rc = Pronvek_solve_llt_sparse_matrix_units_mapped_TAUCS(x, nb, sm_fact->TAUCS_L, sm_fact->TAUCS_L_inv_diag,
									graph, sm_fact->remap, idx);
	} else {
		// The other solvers solve one column at a time in node numbering.
		int n = graph->n;
		double *col = Calloc(n, double);
		for (int r = 0; r < nb && rc == Pronvek_SUCCESS; r++) {
			// The previous solve left its solution in col, so it has to be cleared before the next
			// unit is set.
			memset(col, 0, (size_t) n * sizeof(double));
			col[idx[r]] = 1.0;
			rc = Pronvek_solve_llt_sparse_matrix_special(col, sm_fact, graph, idx[r]);
			for (int i = 0; rc == Pronvek_SUCCESS && i < n; i++) {
				// Puts the nb values of one node side by side. With nb = 3, a node at position 5
				// and r = 1, the place is 5 * 3 + 1 = 16. The cast to size_t comes before the
				// product, which could exceed an int. If a later solve fails, columns already
				// copied remain in x.
				x[(size_t) (sm_fact->remap ? sm_fact->remap[i] : i) * nb + r] = col[i];
			}
		}
		Free(col);
	}
	Pronvek_LEAVE_ROUTINE;
	return PASS_ON(rc, 0);
}

// Makes the table of places that lets a units solve store only part of the columns. Success does
// not imply a table: for other solver types, or without a factor, *kept is NULL and the caller
// must solve in full. The caller owns the result and frees it with Pronvek_free_units_kept.
int Pronvek_units_kept(Pronvek_units_kept_tp **kept, Pronvek_sm_fact_tp *sm_fact)
{
	Pronvek_ASSERT_RETURN(kept && sm_fact, Pronvek_ERR_ARG);
	*kept = NULL;
	if (sm_fact->smtp != Pronvek_SMTP_TAUCS || !sm_fact->TAUCS_L) {
		return Pronvek_SUCCESS;
	}
	Pronvek_units_kept_tp *k = Calloc(1, Pronvek_units_kept_tp);
	k->n = sm_fact->TAUCS_L->n;
	k->pos = Calloc(std::max(k->n, 1), int);
	int rc = Pronvek_units_kept_positions_TAUCS(k->pos, &k->nkept, sm_fact->TAUCS_L);
	if (rc != Pronvek_SUCCESS) {
		// *kept was set to NULL at the start and is assigned only after success, so the caller
		// never sees a table that has been freed.
		Pronvek_free_units_kept(k);
		return rc;
	}
	*kept = k;
	return Pronvek_SUCCESS;
}

// Frees the table and the arrays that Pronvek_units_kept_list adds to it. The list pointer is left
// out because that array belongs to the caller.
void Pronvek_free_units_kept(Pronvek_units_kept_tp *kept)
{
	if (kept) {
		Free(kept->pos);
		Free(kept->stored);
		Free(kept->first);
		Free(kept->row_at);
		Free(kept->value);
		Free(kept->inv_diag);
		Free(kept);
	}
}

// Prepares, for the nodes in list, what is needed to recover columns that a kept solve does not
// store: their place, inverse diagonal and, for columns without a place, the entries of L below
// the diagonal. This is done once per table; later calls with the same list return at once.
int Pronvek_units_kept_list(Pronvek_units_kept_tp *kept, Pronvek_sm_fact_tp *sm_fact, const int *list, int nlist)
{
	Pronvek_ASSERT_RETURN(kept && sm_fact && list && nlist >= 0, Pronvek_ERR_ARG);
	// Made for another list: not reported, the caller solves in full.
	if (__atomic_load_n(&kept->made, __ATOMIC_ACQUIRE)) {
		// The list is compared by address and length, not by content, so it must stay alive and
		// unchanged for as long as the table is in use.
		return (kept->list == list && kept->nlist == nlist ? Pronvek_SUCCESS : Pronvek_ERR_ARG);
	}
	const taucs_ccs_matrix *L = sm_fact->TAUCS_L;
	Pronvek_ASSERT_RETURN(L && L->n == kept->n && sm_fact->remap && sm_fact->TAUCS_L_inv_diag, Pronvek_ERR_ARG);
	// One lock serves all tables, so threads preparing different tables also wait for each other.
	// Calls that find made set do not reach it.
	static std::mutex making;
	std::lock_guard<std::mutex> g(making);
	// Checked again under the lock, since another thread may have finished the table between the
	// first test and this point; without it the arrays would be allocated twice and the first set
	// lost.
	if (kept->made) {
		return (kept->list == list && kept->nlist == nlist ? Pronvek_SUCCESS : Pronvek_ERR_ARG);
	}
	const int *remap = sm_fact->remap, *pos = kept->pos;
	size_t nl = (size_t) nlist, ne = 0;
	kept->stored = Calloc(std::max(nl, (size_t) 1), int);
	kept->first = Calloc(nl + 1, int);
	kept->inv_diag = Calloc(std::max(nl, (size_t) 1), double);
	for (size_t l = 0; l < nl; l++) {
		// List entries are node numbers while L and pos use reordered columns, hence the step
		// through remap. They are not range checked here, so they must lie in 0..n-1.
		int j = remap[list[l]];
		kept->stored[l] = pos[j];
		// first holds running offsets into row_at and value. For a leaf with 4 entries, a kept
		// column and a leaf with 3 entries, it becomes 0, 3, 3, 5: the diagonal is not counted and
		// the kept column takes no room.
		kept->first[l] = (int) ne;
		kept->inv_diag[l] = sm_fact->TAUCS_L_inv_diag[j];
		if (pos[j] < 0) {
			ne += (size_t) (L->colptr[j + 1] - L->colptr[j] - 1);
		}
	}
	kept->first[nl] = (int) ne;
	// The sizes are known only after the first pass, which is why the entries are copied in a
	// second one. The minimum of 1 avoids a request for zero elements when there are no leaves.
	kept->row_at = Calloc(std::max(ne, (size_t) 1), int);
	kept->value = Calloc(std::max(ne, (size_t) 1), double);
	for (size_t l = 0; l < nl; l++) {
		int j = remap[list[l]];
		if (pos[j] < 0) {
			int e = kept->first[l];
			// Starts one past the column start to skip the diagonal, matching the count made in
			// the first pass.
			for (int ip = L->colptr[j] + 1; ip < L->colptr[j + 1]; ip++, e++) {
				// Row numbers are translated to places in the stored solution. A row that appears
				// here is read by this column, so it has a place and the value is not -1.
				kept->row_at[e] = pos[L->rowind[ip]];
				kept->value[e] = L->values[ip];
			}
		}
	}
	kept->list = list;
	kept->nlist = nlist;
	// Must come last: the release store pairs with the acquire load at the top, so a thread that
	// sees made set without taking the lock also sees the finished arrays, list and nlist.
	__atomic_store_n(&kept->made, 1, __ATOMIC_RELEASE);
	return Pronvek_SUCCESS;
}

int Pronvek_solve_llt_sparse_matrix_units_kept(double *x, int nb, Pronvek_sm_fact_tp *sm_fact,
					       Pronvek_graph_tp *graph, const int *idx, const Pronvek_units_kept_tp *kept)
{
	// Supernodal records only, with no fallback for the other types. The table is matched to the
	// factor by size alone, so it must come from a factor with the same pattern. Codes from the
	// solver are returned as they are, without a further report.
	Pronvek_ASSERT_RETURN(sm_fact && graph && idx && kept && sm_fact->smtp == Pronvek_SMTP_TAUCS, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(sm_fact->TAUCS_L && kept->n == sm_fact->TAUCS_L->n, Pronvek_ERR_ARG);
	return Pronvek_solve_llt_sparse_matrix_units_kept_TAUCS(x, nb, sm_fact->TAUCS_L, sm_fact->TAUCS_L_inv_diag, graph,
								 sm_fact->remap, idx, kept->pos);
}

// The partial solves, L^T backward and L forward, share one body.
#define SPECIAL_SOLVE(name) \
	int name(double *x, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph, int findx, int toindx, int remapped) \
	{ \
		Pronvek_ASSERT_RETURN(sm_fact, Pronvek_ERR_PTR); \
		int rc; \
		switch (sm_fact->smtp) { \
		case Pronvek_SMTP_BAND: \
			rc = name##_BAND(x, sm_fact->bchol, graph, sm_fact->remap, sm_fact->bandwidth, findx, toindx, remapped); \
			break; \
		case Pronvek_SMTP_TAUCS: \
			rc = name##_TAUCS(x, sm_fact->TAUCS_L, graph, sm_fact->remap, findx, toindx, remapped); \
			break; \
		case Pronvek_SMTP_PROFILE: \
			rc = name##_PROFILE(x, sm_fact, graph, findx, toindx, remapped); \
			break; \
		default: \
			return UNKNOWN_SMTP(0); \
		} \
		return PASS_ON(rc, 0); \
	}
// The macro pastes _BAND, _TAUCS or _PROFILE onto the name, so a solver added to the switch must
// supply functions named that way. Unlike the full solves, these are not timed here.
SPECIAL_SOLVE(Pronvek_solve_lt_sparse_matrix_special)
SPECIAL_SOLVE(Pronvek_solve_l_sparse_matrix_special)
#undef SPECIAL_SOLVE

int Pronvek_log_determinant(double *logdet, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph)
{
	// Reads the stored matrix as a factor and cannot tell whether it is one: between build and
	// factorisation the same field holds the unfactorised matrix, so the call is meaningful only
	// after a successful factorisation.
	Pronvek_ASSERT_RETURN(sm_fact, Pronvek_ERR_PTR);

	int rc;
	switch (sm_fact->smtp) {
	case Pronvek_SMTP_BAND:
		rc = Pronvek_log_determinant_BAND(logdet, sm_fact->bchol, graph, sm_fact->bandwidth);
		break;
	case Pronvek_SMTP_TAUCS:
		rc = Pronvek_log_determinant_TAUCS(logdet, sm_fact->TAUCS_L);
		break;
	case Pronvek_SMTP_PROFILE:
		rc = Pronvek_log_determinant_PROFILE(logdet, sm_fact, graph);
		break;
	default:
		return UNKNOWN_SMTP(0);
	}
	return PASS_ON(rc, 0);
}

int Pronvek_comp_cond_meansd(double *cmean, double *csd, int idx, double *x, int remapped, Pronvek_sm_fact_tp *sm_fact,
			     Pronvek_graph_tp *graph)
{
	// Passes remap along with the remapped flag, so the solver can read x in either numbering. As
	// with the log determinant, the record must already hold a factor.
	Pronvek_ASSERT_RETURN(sm_fact, Pronvek_ERR_PTR);

	int rc;
	switch (sm_fact->smtp) {
	case Pronvek_SMTP_BAND:
		rc = Pronvek_comp_cond_meansd_BAND(cmean, csd, idx, x, remapped, sm_fact->bchol, graph, sm_fact->remap,
						   sm_fact->bandwidth);
		break;
	case Pronvek_SMTP_TAUCS:
		rc = Pronvek_comp_cond_meansd_TAUCS(cmean, csd, idx, x, remapped, sm_fact->TAUCS_L, graph, sm_fact->remap);
		break;
	case Pronvek_SMTP_PROFILE:
		rc = Pronvek_comp_cond_meansd_PROFILE(cmean, csd, idx, x, remapped, sm_fact, graph);
		break;
	default:
		return UNKNOWN_SMTP(0);
	}
	return PASS_ON(rc, 0);
}
