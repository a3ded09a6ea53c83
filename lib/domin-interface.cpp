// The objective of the hyperparameter search (minus the log marginal posterior
// of theta), its finite-difference gradient and Hessian, the evaluation count
// and the best point; then the entry glue of the BFGS minimiser: run-start
// defaults, start vector, counting trampolines to the objective and its
// gradient, results, and the length of a blank-padded text. The context G and
// the best point B are this file's; the minimiser's state is its global
// blocks (domin.cpp).
#include <float.h>
#include <math.h>
#include <omp.h>
#include <sched.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include <gsl/gsl_math.h>

#include "domin-interface.h"
#include "error-handler.h"
#include "hgmrfm.h"
#include "openmp.h"
#include "tabulate-Qfunc.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

volatile sig_atomic_t Pronvek_request_optimiser_to_stop = 0;

// The objective's context.
typedef struct {
	double ***hyperparam;
	int nhyper;
	Pronvek_ai_log_extra_tp *log_extra;
	void *log_extra_arg;
	int *f_count;			       // one counter per thread number, f_count_n of them
	int f_count_n;
	char *compute;
	double *solution;		       // nhyper: the GSL-path minimiser's result
	double solution_log_dens;
	double *x;
	double *b;
	double *c;
	double *mean;
	Pronvek_bfunc_tp **bfunc;
	double *d;
	Pronvek_logl_tp *loglFunc;
	void *loglFunc_arg;
	char *fixed_value;
	Pronvek_graph_tp *graph;
	Pronvek_Qfunc_tp **Qfunc;	       // one entry per thread slot
	void **Qfunc_arg;		       // one entry per thread slot
	Pronvek_constr_tp *constr;
	Pronvek_ai_param_tp *ai_par;
	Pronvek_ai_store_tp *ai_store;
} domin_context_tp;

static domin_context_tp G;

// The best point seen. has_best marks that f_best holds a value: an objective
// of exactly 0 is a value like any other.
static struct {
	int has_best;
	double f_best;
	double *f_best_x;
} B = { 0, 0.0, NULL };

// The gradient's evaluations made ahead of the request, beside the objective
// at the same point (Pronvek_domin_f_ahead): their values, which of them are
// done, and the settings they were made with. They are counted and recorded
// only when the gradient at that point is asked for.
static struct {
	int valid;
	int n;
	int neval;
	int forward;
	double h;
	double *theta;
	double *F;
	char *done;
} A = { 0, 0, 0, 0, 0.0, NULL, NULL, NULL };

static void ahead_clear(void)
{
	A.valid = 0;
	Free(A.theta);
	Free(A.F);
	Free(A.done);
	A.n = A.neval = 0;
}

// Thread 0's last table of a region ahead, kept for its rows: the next region
// fills it again instead of making new rows. Only tables made on G.graph since
// the setup are kept.
static Pronvek_tabulate_Qfunc_tp *spare_tab = NULL;

static void spare_clear(void)
{
	Pronvek_free_tabulate_Qfunc(spare_tab);
	spare_tab = NULL;
}

// Whether the strategy nests parallel regions (evaluations open their own teams).
static int strategy_is_huge(void)
{
	return Pronvek_openmp && Pronvek_openmp->strategy == Pronvek_OPENMP_STRATEGY_HUGE;
}

// The BFGS minimiser's objective and gradient: the entries below.
static int domin_objective(double *x, double *value, int *ierr, void *)
{
	return pronvek_domin_f_(x, value, ierr);
}

static int domin_gradient(double *x, double *value, int *ierr, void *)
{
	return pronvek_domin_gradf_(x, value, ierr);
}

int Pronvek_domin_setup(double ***hyperparam, int nhyper, Pronvek_ai_log_extra_tp *log_extra, void *log_extra_arg,
			char *compute, double *x, double *b, double *c, double *mean, Pronvek_bfunc_tp **bfunc,
			double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg, char *fixed_value,
			Pronvek_graph_tp *graph, Pronvek_Qfunc_tp *Qfunc, void *Qfunc_arg, Pronvek_constr_tp *constr,
			Pronvek_ai_param_tp *ai_par, Pronvek_ai_store_tp *ai_store)
{
	int T = Pronvek_MAX_THREADS();

	ahead_clear();
	spare_clear();
	G.hyperparam = hyperparam;
	G.nhyper = nhyper;
	G.log_extra = log_extra;
	G.log_extra_arg = log_extra_arg;
	G.f_count = Calloc(T, int);
	G.f_count_n = T;
	G.compute = compute;
	G.solution = Calloc(nhyper > 0 ? nhyper : 1, double);
	G.solution_log_dens = 0.0;
	G.x = x;
	G.b = b;
	G.c = c;
	G.mean = mean;
	G.bfunc = bfunc;
	G.d = d;
	G.loglFunc = loglFunc;
	G.loglFunc_arg = loglFunc_arg;
	G.fixed_value = fixed_value;
	G.graph = graph;
	G.Qfunc = Calloc(T, Pronvek_Qfunc_tp *);
	G.Qfunc_arg = Calloc(T, void *);
	for (int t = 0; t < T; t++) {
		G.Qfunc[t] = Qfunc;
		G.Qfunc_arg[t] = Qfunc_arg;
	}
	G.constr = constr;
	G.ai_par = ai_par;
	G.ai_store = ai_store;

	// The BFGS minimiser's blocks hold DOMIN_NMAX values; a larger problem
	// can only take the GSL path.
	if (nhyper >= 0 && nhyper <= DOMIN_NMAX) {
		double *theta0 = Calloc(nhyper > 0 ? nhyper : 1, double);
		Pronvek_domin_current_theta(theta0);
		domin_setup_1_(&nhyper, theta0);
		Free(theta0);
	}
	domin_set_objective_(domin_objective, domin_gradient, NULL);
	return Pronvek_SUCCESS;
}

int Pronvek_domin_exit(void)
{
	Free(G.f_count);
	Free(G.solution);
	Free(G.Qfunc);
	Free(G.Qfunc_arg);
	memset(&G, 0, sizeof(G));
	B.has_best = 0;
	B.f_best = 0.0;
	Free(B.f_best_x);
	ahead_clear();
	spare_clear();
	domin_set_objective_(NULL, NULL, NULL);
	return Pronvek_SUCCESS;
}

// Records f at theta as the best point when it is strictly better, with the
// trace line. Inside the program's one critical section.
static void update_best(const double *theta, double f)
{
#pragma omp critical
	{
		if (!B.has_best || B.f_best > f) {
			int n = G.nhyper;
			B.has_best = 1;
			B.f_best = f;
			if (!B.f_best_x) {
				B.f_best_x = Calloc(n > 0 ? n : 1, double);
			}
			memcpy(B.f_best_x, theta, n * sizeof(double));
			FILE *fp = (G.ai_par ? G.ai_par->fp_log : NULL);
			if (fp) {
				fprintf(fp, "Max.post.marg(theta): log(dens) = %.6f fn = %1d theta = ", -f,
					Pronvek_domin_get_f_count());
				for (int k = 0; k < n; k++) {
					fprintf(fp, " %.6f", theta[k]);
				}
				fprintf(fp, "\n");
				fflush(fp);
				fflush(stdout);
				fflush(stderr);
			}
		}
	}
}

// Sets the slots of thread t to theta.
static void set_slots(const double *theta, int t)
{
	for (int k = 0; k < G.nhyper; k++) {
		*(G.hyperparam[k][t]) = theta[k];
	}
}

// The row function of thread t's precision, or NULL when it has none.
static Pronvek_Qfunc_row_tp *row_function(int t)
{
	return (G.Qfunc[t] == Pronvek_hgmrfm_Qfunc ? Pronvek_hgmrfm_Qfunc_row : NULL);
}

// The precision table at theta, made on the slots of thread t. Its values do
// not depend on which thread made it.
static Pronvek_tabulate_Qfunc_tp *table_at(const double *theta, int t)
{
	Pronvek_tabulate_Qfunc_tp *tab = NULL;
	set_slots(theta, t);
	Pronvek_tabulate_Qfunc_by_rows(&tab, G.graph, G.Qfunc[t], row_function(t), G.Qfunc_arg[t]);
	return tab;
}

// The Laplace approximation's share of the log posterior at theta, on the
// slots of thread t and the given store. A table in *tab on entry is theta's,
// made ahead; otherwise it is made here.
static double laplace_term(double *theta, int t, Pronvek_ai_store_tp *store, Pronvek_tabulate_Qfunc_tp **tab,
			   double **bnew)
{
	double ff = NAN, con = 0.0;
	if (*tab) {
		set_slots(theta, t);
	} else {
		*tab = table_at(theta, t);
	}
	Pronvek_bnew(bnew, &con, G.graph->n, G.b, G.bfunc);
	Pronvek_ai_marginal_hyperparam(&ff, G.x, *bnew, G.c, G.mean, G.d, G.loglFunc, G.loglFunc_arg, G.fixed_value,
				       G.graph, (*tab)->Qfunc, (*tab)->Qfunc_arg, G.constr, G.ai_par, store);
	return ff + con;
}

// Counts an evaluation of the calling thread and offers it as the best point.
static void record(const double *theta, double f)
{
	int tn = omp_get_thread_num();
#pragma omp atomic
	G.f_count[tn < G.f_count_n ? tn : 0]++;
	update_best(theta, f);
}

// The objective at theta on the given store, neither counted nor recorded;
// tab_in, when given, is theta's table made ahead and is taken over.
static void evaluate_with(double *theta, double *f, Pronvek_ai_store_tp *store, Pronvek_tabulate_Qfunc_tp *tab_in,
			  Pronvek_tabulate_Qfunc_tp **tab_out, double **bnew_out)
{
	int t = Pronvek_thread_id;
	int n = G.nhyper;
	double lx = 0.0;
	double ff = NAN;
	Pronvek_tabulate_Qfunc_tp *tab = tab_in;
	double *bnew = NULL;

	// The Laplace approximation and the joint prior may run side by side only
	// when the tabulation is not handed out and the strategy allows nesting.
	int nt = (!tab_out && strategy_is_huge() ?
		  omp_get_max_threads() : 1);
	// Where regions nest, the node loops of the approximation share the
	// threads among the evaluations that run side by side (one per thread of
	// each team around this one); the joint prior needs no more than its own.
	int share = 0;
	if (strategy_is_huge() && !Pronvek_one_thread_here()) {
		share = Pronvek_MAX_THREADS();
		for (int l = 1; l <= omp_get_level(); l++) {
			share /= std::max(1, omp_get_team_size(l));
		}
		share = std::max(1, share);
	}
	if (nt > 1) {
#pragma omp parallel sections num_threads(nt)
		{
#pragma omp section
			{
				Pronvek_thread_id = t;
				if (share > 0) {
					omp_set_num_threads(share);
				}
				ff = laplace_term(theta, t, store, &tab, &bnew);
			}
#pragma omp section
			{
				Pronvek_thread_id = t;
				lx = G.log_extra(theta, n, G.log_extra_arg);
			}
		}
	} else {
		// No one-thread team around the evaluation: inside one, every parallel
		// loop of the Laplace approximation would start a fresh nested team.
		int kept = omp_get_max_threads();
		if (share > 0) {
			omp_set_num_threads(share);
		}
		ff = laplace_term(theta, t, store, &tab, &bnew);
		omp_set_num_threads(kept);
		lx = G.log_extra(theta, n, G.log_extra_arg);
	}
	Pronvek_thread_id = t;
	if (tab_out) {
		*tab_out = tab;
	} else {
		Pronvek_free_tabulate_Qfunc(tab);
	}
	if (bnew_out) {
		*bnew_out = bnew;
	} else {
		Free(bnew);
	}

	*f = -(lx + ff);
}

static void evaluate(double *theta, double *f, Pronvek_ai_store_tp *store, Pronvek_tabulate_Qfunc_tp **tab_out,
		     double **bnew_out)
{
	evaluate_with(theta, f, store, NULL, tab_out, bnew_out);
}

int Pronvek_domin_f_intern(double *theta, double *f, int *ierr, Pronvek_ai_store_tp *store,
			   Pronvek_tabulate_Qfunc_tp **tab_out, double **bnew_out)
{
	evaluate(theta, f, store, tab_out, bnew_out);
	*ierr = 0;
	record(theta, *f);
	return Pronvek_SUCCESS;
}

// The objective at theta on the main store, neither counted nor recorded. A
// single evaluation is too small to share: unless the strategy nests, its
// inner loops run on this thread alone, without a team to wake at every step.
static void evaluate_main(double *theta, double *f, Pronvek_tabulate_Qfunc_tp **tab_out, double **bnew_out)
{
	int nt = omp_get_max_threads();
	if (!strategy_is_huge()) {
		omp_set_num_threads(1);
	}
	evaluate(theta, f, G.ai_store, tab_out, bnew_out);
	omp_set_num_threads(nt);
}

int Pronvek_domin_f(double *theta, double *f, int *ierr, Pronvek_tabulate_Qfunc_tp **tab_out, double **bnew_out)
{
	Pronvek_ASSERT_RETURN(omp_in_parallel() == 0, Pronvek_ERR_INTERNAL);
	Pronvek_ASSERT_RETURN(Pronvek_thread_id == 0, Pronvek_ERR_INTERNAL);
	Pronvek_ASSERT_RETURN(omp_get_thread_num() == 0, Pronvek_ERR_INTERNAL);
	ahead_clear();
	evaluate_main(theta, f, tab_out, bnew_out);
	*ierr = 0;
	record(theta, *f);
	return Pronvek_SUCCESS;
}

// Waits until other threads of the region have raised *flag to at least value.
static void wait_for(const std::atomic<int> *flag, int value = 1)
{
	while (flag->load(std::memory_order_acquire) < value) {
		sched_yield();
	}
}

// The store of an evaluation inside a finite-difference region: the thread's
// own copy of src in stores, made on first use.
static Pronvek_ai_store_tp *own_store(Pronvek_ai_store_tp **stores, Pronvek_ai_store_tp *src)
{
	int tn = omp_get_thread_num();
	if (!stores[tn]) {
		stores[tn] = Pronvek_duplicate_ai_store(src, 1, 1);
	}
	return stores[tn];
}

// The calling thread's entry of stores, freed by the thread that made it (its
// own heap), and cleared.
static void free_own_store(Pronvek_ai_store_tp **stores, int T)
{
	int tn = omp_get_thread_num();
	if (tn < T) {
		Pronvek_free_ai_store(stores[tn]);
		stores[tn] = NULL;
	}
}

// Called by every thread of a region in which thread 0 evaluates on the main
// store and moves it: each other thread with an evaluation (a number below
// k) copies it first, and all wait for the copies.
static void team_stores(Pronvek_ai_store_tp **stores, int k)
{
	int tn = omp_get_thread_num();
	if (omp_get_num_threads() > 1 && tn > 0 && tn < k) {
		own_store(stores, G.ai_store);
	}
#pragma omp barrier
}

// The store the calling thread evaluates on in such a region: thread 0 (and
// a team of one) on the main store, every other thread on its copy.
static Pronvek_ai_store_tp *team_store(Pronvek_ai_store_tp **stores)
{
	int tn = omp_get_thread_num();
	return (omp_get_num_threads() > 1 && tn > 0 ? stores[tn] : G.ai_store);
}

// The team of a finite-difference region of neval evaluations. Where the
// place runs it on more than one thread, one thread per evaluation up to the
// program's thread count (the place's count when evaluations nest their own
// teams); where it runs it on one thread, one.
static int team_size(int neval)
{
	int huge = strategy_is_huge();
	int T = omp_get_max_threads();
	if (T > 1 && !huge) {
		T = Pronvek_MAX_THREADS();
	}
	return (neval < T ? (neval > 0 ? neval : 1) : T);
}

static void free_stores(Pronvek_ai_store_tp **stores, int T)
{
	for (int t = 0; t < T; t++) {
		Pronvek_free_ai_store(stores[t]);
	}
	Free(stores);
}

int Pronvek_domin_gradf(double *theta, double *grad, int *ierr)
{
	return Pronvek_domin_gradf_intern(theta, grad, NULL, ierr);
}

// Point i of the gradient's stencil at theta into th: theta + h e_i for i < n,
// then theta - h e_(i-n) (central) or theta itself (forward).
static void stencil_point(double *th, const double *theta, int i, int n, int forward, double h)
{
	memcpy(th, theta, n * sizeof(double));
	if (i < n) {
		th[i] += h;
	} else if (!forward) {
		th[i - n] -= h;
	}
}

// The values of the evaluations made ahead at theta into F, when there are
// such, made with the same settings; the missing ones are made now, one
// after the other on the main store. Every one of them is then counted and
// recorded in stencil order. Returns 1 when F is filled, 0 otherwise.
static int ahead_take(const double *theta, double *F, int n, int neval, int forward, double h)
{
	int hit = (A.valid && A.n == n && A.neval == neval && A.forward == forward && A.h == h &&
		   memcmp(A.theta, theta, n * sizeof(double)) == 0);
	if (hit) {
		double *th = Calloc(n, double);
		for (int i = 0; i < neval; i++) {
			if (!A.done[i]) {
				stencil_point(th, theta, i, n, forward, h);
				Pronvek_thread_id = 0;
				evaluate_main(th, &A.F[i], NULL, NULL);
			}
		}
		for (int i = 0; i < neval; i++) {
			stencil_point(th, theta, i, n, forward, h);
			F[i] = A.F[i];
			record(th, F[i]);
		}
		Free(th);
	}
	ahead_clear();
	return hit;
}

int Pronvek_domin_gradf_intern(double *theta, double *grad, double *f_out, int *ierr)
{
	Pronvek_ASSERT_RETURN(omp_in_parallel() == 0, Pronvek_ERR_INTERNAL);

	int n = G.nhyper;
	int T = Pronvek_MAX_THREADS();
	int tid = Pronvek_thread_id;
	int forward = G.ai_par->gradient_forward_finite_difference;
	double h = G.ai_par->gradient_finite_difference_step_len;
	int neval = (forward ? n + 1 : 2 * n);
	double *F = Calloc(neval, double);

	if (!ahead_take(theta, F, n, neval, forward, h)) {
		Pronvek_ai_store_tp **stores = Calloc(T, Pronvek_ai_store_tp *);

		// Thread number 0 keeps the main store, so that its latent mode follows
		// the search; the others start from copies of it, made inside the
		// region (a copy at top level opens a smaller team, which ends the
		// pool's other threads). The team has a thread for every evaluation
		// when there are threads enough, and each thread frees its own store.
		// Before the main store is primed, copies would each set up a
		// sub-graph and a symbolic factor of their own: the first evaluations
		// run one after the other on it.
		int nt = (Pronvek_ai_store_primed(G.ai_store) ? team_size(neval) : 1);
#pragma omp parallel num_threads(nt)
		{
			team_stores(stores, neval);
#pragma omp for schedule(static) nowait
			for (int i = 0; i < neval; i++) {
				double *th = Calloc(n, double);
				stencil_point(th, theta, i, n, forward, h);
				int tn = omp_get_thread_num();
				Pronvek_thread_id = tn;
				Pronvek_ai_store_tp *st = team_store(stores);
				if (nt > 1) {
					evaluate(th, &F[i], st, NULL, NULL);
				} else {
					int e = 0;
					Pronvek_domin_f_intern(th, &F[i], &e, st, NULL, NULL);
				}
				Free(th);
			}
			free_own_store(stores, T);
		}
		Free(stores);
		// Side by side, the evaluations are counted and recorded afterwards in
		// stencil order, so that the trace and the best point do not depend on
		// which thread finished first.
		if (nt > 1) {
			double *th = Calloc(n, double);
			for (int i = 0; i < neval; i++) {
				stencil_point(th, theta, i, n, forward, h);
				record(th, F[i]);
			}
			Free(th);
		}
	}
	Pronvek_thread_id = tid;

	if (forward) {
		for (int i = 0; i < n; i++) {
			grad[i] = (F[i] - F[n]) / h;
		}
		if (f_out) {
			*f_out = F[n];
		}
	} else {
		double sum = 0.0;
		for (int i = 0; i < n; i++) {
			grad[i] = (F[i] - F[n + i]) / (2.0 * h);
			sum += (F[i] + F[n + i]) / 2.0;
		}
		if (f_out) {
			*f_out = sum / n;
		}
	}
	*ierr = 0;

	Free(F);
	return Pronvek_SUCCESS;
}

// A table shared by the threads of a region: made by one thread, its rows
// filled in chunks by whichever threads take them.
typedef struct {
	Pronvek_tabulate_Qfunc_tp *tab;
	std::atomic<int> made, next, filled;
	int chunk;
} shared_table_tp;

// Fills chunks of sh's rows at theta on the slots of thread t until none is
// left; returns when every chunk is taken (not necessarily filled).
static void fill_shared(shared_table_tp *sh, const double *theta, int t)
{
	int n = G.graph->n;
	Pronvek_Qfunc_row_tp *row = row_function(t);
	wait_for(&sh->made);
	set_slots(theta, t);
	for (;;) {
		int first = sh->next.fetch_add(sh->chunk, std::memory_order_relaxed);
		if (first >= n) {
			break;
		}
		int last = std::min(first + sh->chunk, n);
		Pronvek_tabulate_Qfunc_fill_rows(sh->tab, first, last, G.Qfunc[t], row, G.Qfunc_arg[t]);
		sh->filled.fetch_add(last - first, std::memory_order_acq_rel);
	}
}

int Pronvek_domin_f_ahead(double *theta, double *f, int *ierr, Pronvek_domin_want_tp *want, void *arg)
{
	Pronvek_ASSERT_RETURN(omp_in_parallel() == 0, Pronvek_ERR_INTERNAL);
	Pronvek_ASSERT_RETURN(Pronvek_thread_id == 0, Pronvek_ERR_INTERNAL);
	Pronvek_ASSERT_RETURN(omp_get_thread_num() == 0, Pronvek_ERR_INTERNAL);

	int n = G.nhyper;
	int forward = G.ai_par->gradient_forward_finite_difference;
	double h = G.ai_par->gradient_finite_difference_step_len;
	int neval = (forward ? n + 1 : 2 * n);
	int nt = team_size(neval + 1);
	int huge = strategy_is_huge();
	ahead_clear();
	// Worth it only when the gradient's evaluations take no more than one round
	// beside the objective: with a thread for each of them, or for all but the
	// first, which thread 0 adds after the objective when want says the
	// gradient will be asked for.
	if (n < 1 || nt < neval || nt < 2 || huge || !Pronvek_ai_store_primed(G.ai_store)) {
		return Pronvek_domin_f(theta, f, ierr, NULL, NULL);
	}
	int T = Pronvek_MAX_THREADS();
	int first = (nt > neval ? 0 : 1);      // the other threads' stencil points start here
	A.valid = 1;
	A.n = n;
	A.neval = neval;
	A.forward = forward;
	A.h = h;
	A.theta = Calloc(n, double);
	memcpy(A.theta, theta, n * sizeof(double));
	A.F = Calloc(neval, double);
	A.done = Calloc(neval, char);

	Pronvek_ai_store_tp **stores = Calloc(T, Pronvek_ai_store_tp *);
	Pronvek_tabulate_Qfunc_tp *tab0 = NULL;
	std::atomic<int> tab0_ready(0), copies(0);
	shared_table_tp sh;
	sh.tab = NULL;
	sh.made.store(0);
	sh.next.store(0);
	sh.filled.store(0);
	// Thread 0 makes the rows of theta's table (or takes its table of the last
	// region), and all threads but the maker (below) fill them together; then
	// every other thread makes the table of its point, which needs no store.
	// Every other thread first copies the main store, and thread 0 waits for
	// the copies before it moves the main store to theta. The table of thread 0's
	// second point is made by the last thread before its own. A smaller team
	// than asked for leaves the points it has no thread for to the request.
#pragma omp parallel num_threads(nt)
	{
		int tn = omp_get_thread_num(), team = omp_get_num_threads();
		int maker = (first && team > 1 ? team - 1 : -1);
		Pronvek_thread_id = tn;
		double *th = Calloc(n, double);
		if (tn == 0) {
			int fillers = (maker > 0 ? team - 1 : team);
			sh.chunk = std::max(1, G.graph->n / (4 * fillers));
			if (spare_tab) {
				sh.tab = spare_tab;
				spare_tab = NULL;
			} else {
				Pronvek_tabulate_Qfunc_rows_only(&sh.tab, G.graph);
			}
			sh.made.store(1, std::memory_order_release);
		}
		if (tn > 0) {
			own_store(stores, G.ai_store);
			copies.fetch_add(1, std::memory_order_acq_rel);
		}
		if (tn != maker) {
			fill_shared(&sh, theta, tn);
		}
		if (tn == 0) {
			Pronvek_tabulate_Qfunc_tp *tab = sh.tab;
			wait_for(&sh.filled, G.graph->n);
			wait_for(&copies, team - 1);
			evaluate_with(theta, f, G.ai_store, tab, &spare_tab, NULL);
			record(theta, *f);
			if (first && want && want(*f, arg)) {
				stencil_point(th, theta, 0, n, forward, h);
				if (maker > 0) {
					wait_for(&tab0_ready);
				}
				evaluate_with(th, &A.F[0], G.ai_store, tab0, NULL, NULL);
				tab0 = NULL;
				A.done[0] = 1;
			}
		} else {
			if (tn == maker) {
				stencil_point(th, theta, 0, n, forward, h);
				tab0 = table_at(th, tn);
				tab0_ready.store(1, std::memory_order_release);
			}
			int i = tn - 1 + first;
			stencil_point(th, theta, i, n, forward, h);
			Pronvek_tabulate_Qfunc_tp *tab = table_at(th, tn);
			evaluate_with(th, &A.F[i], team_store(stores), tab, NULL, NULL);
			A.done[i] = 1;
		}
		Free(th);
		free_own_store(stores, T);
	}
	Pronvek_thread_id = 0;
	Pronvek_free_tabulate_Qfunc(tab0);
	Free(stores);
	*ierr = 0;
	return Pronvek_SUCCESS;
}

// One evaluation of a Hessian region at point pt, on the thread's store
// (team_store).
static void hessian_eval(double *pt, double *f, Pronvek_ai_store_tp **stores)
{
	Pronvek_thread_id = omp_get_thread_num();
	int e = 0;
	Pronvek_domin_f_intern(pt, f, &e, team_store(stores), NULL, NULL);
}

// The team of a Hessian region of k evaluations, one per thread when there
// are threads enough: no more threads than evaluations (an idle thread is
// only woken to wait at the closing barrier) or than store copies fit the
// budget of Pronvek_ai_copies_that_fit, and two at least, so that the region
// stays active: thread 0 on the main store, each other thread on a copy.
static int hessian_team(int k)
{
	int T = omp_get_max_threads();
	if (T >= 2 && k > 2 && G.ai_store) {
		double each = (double) Pronvek_sizeof_ai_store_copy(G.ai_store) + 8.0 * G.graph->n;
		T = GSL_MAX_INT(2, Pronvek_ai_copies_that_fit(each, G.graph->n, T));
	}
	return (T < 2 ? 1 : (k < 2 ? 2 : (k < T ? k : T)));
}

static int differs(double a, double b)
{
	return gsl_fcmp(a, b, DBL_EPSILON) != 0;
}

int Pronvek_domin_estimate_hessian(double *hessian, double *theta, double *log_dens, int count)
{
	int n = G.nhyper;
	int T = Pronvek_MAX_THREADS();
	Pronvek_ai_param_tp *par = G.ai_par;
	double h = par->hessian_finite_difference_step_len * pow(par->stupid_search_factor, count);
	int search = (par->stupid_search_mode && !par->mode_known);
	int rc = 0;
	ahead_clear();

	memset(hessian, 0, (size_t) n * n * sizeof(double));
	int np = 2 * n + 1;
	double *F = Calloc(np, double);
	double *pts = Calloc((size_t) np * n, double);
	Pronvek_ai_store_tp **stores = Calloc(T, Pronvek_ai_store_tp *);

	// Phase 1: theta + h e_i, theta - h e_i and theta itself. On a team,
	// thread 0 takes theta first, the point whose latent mode the main store
	// holds.
	int team = hessian_team(np);
#pragma omp parallel num_threads(team)
	{
		team_stores(stores, np);
		int shift = (omp_get_num_threads() > 1 ? 2 * n : 0);
#pragma omp for schedule(static)
		for (int e = 0; e < np; e++) {
			int i = (e + shift) % np;
			double *pt = pts + (size_t) i * n;
			memcpy(pt, theta, n * sizeof(double));
			if (i < n) {
				pt[i] += h;
			} else if (i < 2 * n) {
				pt[i - n] -= h;
			}
			hessian_eval(pt, &F[i], stores);
		}
	}
	Pronvek_thread_id = omp_get_thread_num();

	double *Fp = F, *Fm = F + n;
	double f0 = F[2 * n];
	int imin = 2 * n;
	for (int i = 0; i < 2 * n; i++) {
		if (F[i] < F[imin]) {
			imin = i;
		}
	}
	double f0min = F[imin];
	double *xmin = pts + (size_t) imin * n;

	if (search && differs(f0min, f0)) {
		memcpy(theta, xmin, n * sizeof(double));
		*log_dens = -f0min;
		for (int i = 0; i < n; i++) {
			hessian[i * n + i] = (Fp[i] - 2.0 * f0min + Fm[i]) / (h * h);
		}
		rc = 1;
	} else {
		f0 = f0min;
#pragma omp critical
		{
			B.has_best = 1;
			B.f_best = f0min;
			if (!B.f_best_x) {
				B.f_best_x = Calloc(n, double);
			}
			memcpy(B.f_best_x, xmin, n * sizeof(double));
		}
		for (int i = 0; i < n; i++) {
			hessian[i * n + i] = (Fp[i] - 2.0 * f0 + Fm[i]) / (h * h);
		}

		if (!par->hessian_force_diagonal && n > 1) {
			int forward = par->hessian_forward_finite_difference;
			int npairs = n * (n - 1) / 2;
			int *pi = Calloc(npairs, int), *pj = Calloc(npairs, int);
			for (int i = 0, k = 0; i < n; i++) {
				for (int j = i + 1; j < n; j++, k++) {
					pi[k] = i;
					pj[k] = j;
				}
			}
			// Every evaluation of every pair is an iteration of its own, pair by
			// pair in the order of the pairs, so that one thread evaluates them
			// in the same order as a loop over the pairs would.
			static const double si[4] = { 1.0, -1.0, 1.0, -1.0 };
			static const double sj[4] = { 1.0, 1.0, -1.0, -1.0 };
			int per = (forward ? 1 : 4);
			double *fs = Calloc((size_t) npairs * per, double);
			int pair_team = hessian_team(npairs * per);
			team = (pair_team > team ? pair_team : team);
#pragma omp parallel num_threads(pair_team)
			{
				team_stores(stores, npairs * per);
#pragma omp for schedule(static)
				for (int e = 0; e < npairs * per; e++) {
					int k = e / per, q = e % per;
					double *pt = Calloc(n, double);
					memcpy(pt, theta, n * sizeof(double));
					pt[pi[k]] += (forward ? 1.0 : si[q]) * h;
					pt[pj[k]] += (forward ? 1.0 : sj[q]) * h;
					hessian_eval(pt, &fs[e], stores);
					Free(pt);
				}
			}
			Pronvek_thread_id = omp_get_thread_num();
			for (int k = 0; k < npairs; k++) {
				int i = pi[k], j = pj[k];
				const double *v = fs + (size_t) k * per;
				double val = (forward ? (v[0] - Fp[i] - Fp[j] + f0) / (h * h)
						      : (v[0] - v[1] - v[2] + v[3]) / (4.0 * h * h));
				hessian[i * n + j] = hessian[j * n + i] = val;
			}
			Free(fs);
			Free(pi);
			Free(pj);
		}
		if (par->fp_log) {
			fprintf(par->fp_log, "\n");
		}
		if (search && differs(B.f_best, f0min)) {
			memcpy(theta, B.f_best_x, n * sizeof(double));
			*log_dens = -B.f_best;
			rc = 1;
		}
	}

	// Each thread frees the store it made, then what is left is freed here.
#pragma omp parallel num_threads(team)
	free_own_store(stores, T);
	free_stores(stores, T);
	Free(pts);
	Free(F);
	return rc;
}

int Pronvek_domin_get_f_count(void)
{
	int sum = 0;
	for (int t = 0; G.f_count && t < G.f_count_n; t++) {
		sum += G.f_count[t];
	}
	return sum;
}

int pronvek_domin_f_(double *theta, double *f, int *ierr)
{
	return Pronvek_domin_f(theta, f, ierr, NULL, NULL);
}

int pronvek_domin_gradf_(double *theta, double *grad, int *ierr)
{
	return Pronvek_domin_gradf(theta, grad, ierr);
}

int Pronvek_domin_nhyper(void)
{
	return G.nhyper;
}

int Pronvek_domin_current_theta(double *theta)
{
	int t = Pronvek_thread_id;
	for (int k = 0; k < G.nhyper; k++) {
		theta[k] = *(G.hyperparam[k][t]);
	}
	return Pronvek_SUCCESS;
}

int Pronvek_domin_set_solution(const double *theta, double log_dens)
{
	memcpy(G.solution, theta, G.nhyper * sizeof(double));
	G.solution_log_dens = log_dens;
	return Pronvek_SUCCESS;
}

int Pronvek_domin_get_solution(double *theta, double *log_dens)
{
	memcpy(theta, G.solution, G.nhyper * sizeof(double));
	*log_dens = G.solution_log_dens;
	return Pronvek_SUCCESS;
}

// ---------------------------------------------------------------------------
// The BFGS minimiser's glue

// The objective and gradient that domin_f_ and domin_gradf_ forward to.
static struct {
	domin_objective_tp *f;
	domin_objective_tp *gradf;
	void *arg;
} objective = { NULL, NULL, NULL };

int domin_set_objective_(domin_objective_tp *f, domin_objective_tp *gradf, void *arg)
{
	objective.f = f;
	objective.gradf = gradf;
	objective.arg = arg;
	return Pronvek_SUCCESS;
}

int domin_setup_(void)
{
	double e = domin_mach_.eps;
	double e3 = pow(e, 0.3333333333333333);

	memset(domin_ident_.text, ' ', sizeof(domin_ident_.text));
	domin_param_.epsx = e3;
	domin_param_.epsg = e3;
	domin_param_.epsf = 1000.0 * sqrt(e);
	for (int k = 0; k < 4; k++) {
		domin_param_.print[k] = 0;
	}
	domin_param_.start = 1;
	domin_gradinf_.gradinf = 1;
	domin_bfgsparam_.eps4 = pow(e, 0.25);
	domin_stepparam_.sigmin = e3;
	return Pronvek_SUCCESS;
}

int domin_setup_1_(int *n, double *x)
{
	// The blocks hold DOMIN_NMAX values; a larger problem must use another minimiser.
	Pronvek_ASSERT_RETURN(n, Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(*n >= 0 && *n <= DOMIN_NMAX, Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(*n == 0 || x, Pronvek_ERR_PARAM);

	domin_dim_.n = *n;
	for (int i = 0; i < *n; i++) {
		domin_xst_.x[i] = x[i];
	}
	return Pronvek_SUCCESS;
}

// Calls fn (may be NULL) and folds a non-zero return into the error flag.
static int forward(domin_objective_tp *fn, double *x, double *value, int *ierr)
{
	*ierr = 1;
	if (fn) {
		int rc = fn(x, value, ierr, objective.arg);
		if (rc != Pronvek_SUCCESS) {
			*ierr = 1;
		}
	}
	return Pronvek_SUCCESS;
}

int domin_f_(double *x, double *f, int *ierr)
{
	domin_count_.nf++;
	return forward(objective.f, x, f, ierr);
}

int domin_gradf_(double *x, double *g, int *ierr)
{
	domin_count_.ng++;
	return forward(objective.gradf, x, g, ierr);
}

int domin_get_results_(double *x, double *f, int *code)
{
	for (int i = 0; i < domin_dim_.n; i++) {
		x[i] = domin_xdat_.x[i];
	}
	*f = -domin_xdat_.f;
	*code = (int) domin_bfgsparam_.code;
	return Pronvek_SUCCESS;
}

int strlen_(const char *s, int len)
{
	while (len > 0 && s[len - 1] == ' ') {
		len--;
	}
	return len > 0 ? len : 0;
}
