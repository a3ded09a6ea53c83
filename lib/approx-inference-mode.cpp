// The mode phase of the engine driver: the mode of the hyperparameter
// posterior by one of the quasi-Newton minimisers, the Hessian there with a
// local search while the estimate finds a better point, the eigen-
// decomposition with the repair of negative eigenvalues, the covariance of
// theta, and the standard-deviation corrections two standardised units either
// side of the mode along every eigen-direction. The arrays it makes belong to
// the driver's work state (approx-inference-driverP.h) and are released by
// Pronvek_ai_mode_free.
#include <float.h>
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_math.h>

#include "approx-inference-driverP.h"
#include "bfgs3.h"
#include "domin-interface.h"
#include "domin.h"
#include "error-handler.h"
#include "lapack-interface.h"
#include "openmp.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// theta into the slots of every thread.
static void set_slots(driver_tp *w, const double *theta)
{
	for (int j = 0; j < w->nhyper; j++) {
		for (int t = 0; t < w->nthreads; t++) {
			*(w->hyperparam[j][t]) = theta[j];
		}
	}
}

static void save_latent_mode(driver_tp *w)
{
	if (w->ai_store->mode) {
		memcpy(w->x_mode_saved, w->ai_store->mode, w->n * sizeof(double));
	}
}

// The log posterior at theta_mode on the main store, the slots and the saved
// latent mode refreshed.
static void eval_at_mode(driver_tp *w)
{
	double f = 0.0;
	int ierr = 0;
	Pronvek_domin_f(w->theta_mode, &f, &ierr, NULL, NULL);
	w->log_dens_mode = -f;
	set_slots(w, w->theta_mode);
	save_latent_mode(w);
}

// The mode of the hyperparameters into theta_mode and log_dens_mode.
static int find_mode(driver_tp *w)
{
	Pronvek_ai_param_tp *par = w->ai_par;
	int nhyper = w->nhyper;
	FILE *fp = par->fp_log;

	if (par->mode_known) {
		for (int j = 0; j < nhyper; j++) {
			w->theta_mode[j] = *(w->hyperparam[j][0]);
		}
		if (fp) {
			fprintf(fp, "Using known modal configuration = [");
			for (int j = 0; j < nhyper; j++) {
				fprintf(fp, " %6.3f", w->theta_mode[j]);
			}
			fprintf(fp, "]\n");
		}
		double f = 0.0;
		int ierr = 0;
		Pronvek_domin_f(w->theta_mode, &f, &ierr, NULL, NULL);
		w->log_dens_mode = -f;
		if (fp) {
			fprintf(fp, "Compute mode: %10.4f\n", w->log_dens_mode);
		}
		return Pronvek_SUCCESS;
	}

	if (fp) {
		fprintf(fp, "Optimise using %s\n", Pronvek_ai_optimiser_name(par->optimiser));
	}
	int runs = 1 + (par->restart > 0 ? par->restart : 0);
	switch (par->optimiser) {
	case Pronvek_AI_OPTIMISER_DOMIN: {
		for (int k = 0; k < runs; k++) {
			domin_();
		}
		int ierr = 0;
		domin_get_results_(w->theta_mode, &w->log_dens_mode, &ierr);
		w->mode_search = (ierr == DOMIN_MAXIT_REACHED ? PRONVEK_MODE_SEARCH_ITERATION_LIMIT
				  : ierr == DOMIN_SEARCH_FAILED  ? PRONVEK_MODE_SEARCH_NUMERICAL_LIMIT
								 : 0);
		break;
	}
	case Pronvek_AI_OPTIMISER_GSL:
	case Pronvek_AI_OPTIMISER_DEFAULT:
		for (int k = 0; k < runs; k++) {
			Pronvek_gsl_optimize(par);
		}
		Pronvek_gsl_get_results(w->theta_mode, &w->log_dens_mode);
		w->mode_search = Pronvek_gsl_stop_reason();
		break;
	default:
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `(ai_par->optimiser == Pronvek_AI_OPTIMISER_DOMIN) || "
				  "(ai_par->optimiser == Pronvek_AI_OPTIMISER_GSL) || (ai_par->optimiser == "
				  "Pronvek_AI_OPTIMISER_DEFAULT)' is not TRUE");
		return Pronvek_ERR_PARAM;
	}
	if (fp) {
		fprintf(fp, "Number of function evaluations = %1d\n", Pronvek_domin_get_f_count());
	}
	return Pronvek_SUCCESS;
}

// The Hessian at the mode; while the estimate finds a better point, the mode
// moves there and the estimate is repeated with a slightly longer step.
static void hessian_and_local_search(driver_tp *w)
{
	Pronvek_ai_param_tp *par = w->ai_par;
	FILE *fp = par->fp_log;

	if (fp) {
		fprintf(fp, "Compute the Hessian using %s differences and step_size[%g]. Matrix-type [%s]\n",
			(par->hessian_forward_finite_difference ? "forward" : "central"),
			par->hessian_finite_difference_step_len, (par->hessian_force_diagonal ? "diagonal" : "dense"));
	}
	double prev = w->log_dens_mode;
	int count = 0;
	for (;;) {
		int r = Pronvek_domin_estimate_hessian(w->hessian, w->theta_mode, &w->log_dens_mode, count);
		if (r == 0) {
			break;
		}
		if (count == 0 && fp) {
			fprintf(fp, "Mode not sufficient accurate; switch to a stupid local search strategy.\n");
		}
		count++;
		if (prev > w->log_dens_mode && count > par->stupid_search_max_iter) {
			if (fp) {
				fprintf(stderr, "\n\n*** Mode is not accurate yet but we have reached the rounding error "
					"level. Break.\n\n");
			}
			break;
		}
		if (Pronvek_request_optimiser_to_stop) {
			fprintf(stderr, "\n\n*** Optimiser requested to stop; stop local search..\n");
			break;
		}
		if (count >= par->stupid_search_max_iter) {
			fprintf(stderr, "\n\n");
			fprintf(stderr, "***\n");
			fprintf(stderr, "*** WARNING WARNING WARNING WARNING WARNING WARNING WARNING WARNING\n");
			fprintf(stderr, "***\n");
			fprintf(stderr, "*** Mode not found using the stupid local search strategy; I give up.\n");
			fprintf(stderr, "*** I continue with best mode found and the correspondingly Hessian-matrix "
				"(can be diagonal only).\n");
			fprintf(stderr, "*** Please rerun with possible improved initial values or do other changes!!!\n");
			fprintf(stderr, "***\n");
			fprintf(stderr, "\n\n");
			break;
		}
		prev = w->log_dens_mode;
	}

	set_slots(w, w->theta_mode);
	save_latent_mode(w);
	if (count > 0) {
		w->mode_search |= PRONVEK_MODE_SEARCH_LOCAL_SEARCH;
		eval_at_mode(w);
	}
	if (fp) {
		int n = w->nhyper;
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				fprintf(fp, " %12.6f", w->hessian[i * n + j]);
			}
			fprintf(fp, "\n");
		}
	}
}

void Pronvek_mode_search_text(char *buf, size_t len, int code)
{
	static const char *const words[] = { "numerical limit", "iteration limit", "local search" };
	size_t at = 0;
	buf[0] = '\0';
	for (int k = 0; k < 3; k++) {
		if (code & (1 << k)) {
			int w = snprintf(buf + at, len - at, "%s%s", (at ? ", " : ""), words[k]);
			at = std::min(len - 1, at + (w > 0 ? (size_t) w : 0));
		}
	}
}

// A mode search that stopped short says so on stderr in one line, whatever the
// verbosity, and in misc_output; the results stay those at the best point.
static void report_mode_search(driver_tp *w)
{
	if (w->misc_output) {
		w->misc_output->mode_search = w->mode_search;
	}
	if (w->mode_search) {
		char why[64];
		Pronvek_mode_search_text(why, sizeof(why), w->mode_search);
		fprintf(stderr,
			"*** Warning: the search for the hyperparameters' mode stopped without meeting its tolerances "
			"(%s); the results are those at the best point found\n",
			why);
	}
}

// Eigen-decomposition of the Hessian with the repair of the eigenvalues that
// are not positive, the repaired Hessian and its inverse.
static void decompose(driver_tp *w)
{
	int n = w->nhyper;
	FILE *fp = w->ai_par->fp_log;
	double *H = w->hessian;

	gsl_matrix *A = gsl_matrix_alloc(n, n);
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			gsl_matrix_set(A, i, j, H[i * n + j]);
		}
	}
	gsl_eigen_symmv_workspace *ws = gsl_eigen_symmv_alloc(n);
	gsl_eigen_symmv(A, w->eigen_values, w->eigen_vectors, ws);
	gsl_eigen_symmv_free(ws);
	gsl_matrix_free(A);
	if (fp) {
		fprintf(fp, "Eigenvectors of the Hessian\n");
		Pronvek_gsl_matrix_fprintf(fp, w->eigen_vectors, "\t%f");
		fprintf(fp, "Eigenvalues of the Hessian\n");
		gsl_vector_fprintf(fp, w->eigen_values, "\t%f");
	}

	double min_pos = GSL_POSINF;
	int any_pos = 0;
	for (int k = 0; k < n; k++) {
		double e = gsl_vector_get(w->eigen_values, k);
		if (e > 0.0) {
			any_pos = 1;
			min_pos = GSL_MIN_DBL(min_pos, e);
		}
	}
	if (!any_pos) {
		min_pos = 1.0;
	}

	// A zero eigenvalue is repaired like a negative one: the standardised
	// coordinates divide by its square root.
	int status = 0;
	int repaired = 0;
	for (int k = 0; k < n; k++) {
		double e = gsl_vector_get(w->eigen_values, k);
		if (e <= 0.0) {
			fprintf(stderr, "\n");
			fprintf(stderr, "\t*** WARNING *** Eigenvalue %1d of the Hessian is %.6g < 0\n", k, e);
			fprintf(stderr, "\t*** WARNING *** Set this eigenvalue to %.6g\n", min_pos);
			fprintf(stderr, "\t*** WARNING *** This have consequence for the accurancy of\n");
			fprintf(stderr, "\t*** WARNING *** the approximations; please check!!!\n");
			fprintf(stderr, "\t*** WARNING *** R-zarn: Use option zarn(..., control.zarn = list(h = h.value), "
				"...) \n");
			fprintf(stderr, "\t*** WARNING *** R-zarn: to chose a different  `h.value'.\n");
			fprintf(stderr, "\n");
			gsl_vector_set(w->eigen_values, k, min_pos);
			status += 1000;
			repaired = 1;
		}
	}
	if (w->misc_output) {
		w->misc_output->mode_status += status;
	}
	for (int k = 0; k < n; k++) {
		gsl_vector_set(w->sqrt_eigen_values, k, sqrt(gsl_vector_get(w->eigen_values, k)));
	}

	if (repaired) {
		if (!any_pos) {
			fprintf(stderr, "\n\t*** WARNING *** R-zarn: All eigenvalues of the Hessian are negative. Go on "
				"with Hessian = Identity\n\n");
			for (int i = 0; i < n; i++) {
				for (int j = 0; j < n; j++) {
					H[i * n + j] = (i == j ? 1.0 : 0.0);
				}
			}
		} else {
			// H = V diag(lambda) V^T
			for (int i = 0; i < n; i++) {
				for (int j = i; j < n; j++) {
					double s = 0.0;
					for (int k = 0; k < n; k++) {
						s += gsl_matrix_get(w->eigen_vectors, i, k) *
						    gsl_vector_get(w->eigen_values, k) * gsl_matrix_get(w->eigen_vectors, j, k);
					}
					H[i * n + j] = H[j * n + i] = s;
				}
			}
		}
	}

	memcpy(w->hyper_covariance, H, (size_t) n * n * sizeof(double));
	Pronvek_comp_posdef_inverse(w->hyper_covariance, n);

	Pronvek_ai_misc_output_tp *mo = w->misc_output;
	if (mo) {
		mo->nhyper = n;
		mo->cov_m = Calloc((size_t) n * n, double);
		memcpy(mo->cov_m, w->hyper_covariance, (size_t) n * n * sizeof(double));
		mo->log_posterior_mode = w->log_dens_mode;
		mo->eigenvalues = Calloc(n, double);
		mo->eigenvectors = Calloc((size_t) n * n, double);
		for (int k = 0; k < n; k++) {
			mo->eigenvalues[k] = 1.0 / gsl_vector_get(w->eigen_values, k);
		}
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				mo->eigenvectors[i + n * j] = gsl_matrix_get(w->eigen_vectors, i, j);
			}
		}
	}

	if (fp) {
		double *S = w->hyper_covariance;
		fprintf(fp, "StDev/Correlation matrix (scaled inverse Hessian)\n");
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < n; j++) {
				if (j < i) {
					fprintf(fp, " %12s", "");
				} else if (j == i) {
					fprintf(fp, " %12.6f", sqrt(S[i * n + i]));
				} else {
					fprintf(fp, " %12.6f", S[i * n + j] / sqrt(S[i * n + i] * S[j * n + j]));
				}
			}
			fprintf(fp, "\n");
		}
	}
}

int Pronvek_ai_mode_phase(driver_tp *w)
{
	Pronvek_ai_param_tp *par = w->ai_par;
	int nhyper = w->nhyper;

	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_OPTIMIZE, &nhyper);
	Pronvek_domin_setup(w->hyperparam, nhyper, w->log_extra, w->log_extra_arg, w->compute, w->x, w->b, w->c,
			    w->mean, w->bfunc, w->d, w->loglFunc, w->loglFunc_arg, NULL, w->graph, w->Qfunc,
			    w->Qfunc_arg, w->constr, par, w->ai_store);
	domin_seteps_(&par->domin_epsx, &par->domin_epsf, &par->domin_epsg);

	w->theta = Calloc(nhyper, double);
	w->theta_mode = Calloc(nhyper, double);
	w->z = Calloc(nhyper, double);
	int rc = find_mode(w);
	if (rc != Pronvek_SUCCESS) {
		return rc;
	}
	set_slots(w, w->theta_mode);

	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_HESSIAN, &nhyper);
	w->hessian = Calloc((size_t) nhyper * nhyper, double);
	w->hyper_covariance = Calloc((size_t) nhyper * nhyper, double);
	w->eigen_values = gsl_vector_alloc(nhyper);
	w->eigen_vectors = gsl_matrix_alloc(nhyper, nhyper);
	w->sqrt_eigen_values = gsl_vector_alloc(nhyper);
	w->stdev_corr_pos = Calloc(nhyper, double);
	w->stdev_corr_neg = Calloc(nhyper, double);
	hessian_and_local_search(w);
	report_mode_search(w);
	decompose(w);
	return Pronvek_SUCCESS;
}

// The correction of coordinate k on side sign: sqrt(2 / D) for the drop D of
// the log density from the mode to z_k = 2 sign, 1 when it does not drop.
static double correction(driver_tp *w, int k, double sign, Pronvek_ai_store_tp *store)
{
	int n = w->nhyper;
	double *z = Calloc(n, double);
	double *theta = Calloc(n, double);
	z[k] = 2.0 * sign;
	Pronvek_ai_z2theta(theta, n, w->theta_mode, z, w->sqrt_eigen_values, w->eigen_vectors);
	double f = 0.0;
	int ierr = 0;
	Pronvek_domin_f_intern(theta, &f, &ierr, store, NULL, NULL);
	double D = f + w->log_dens_mode;
	Free(z);
	Free(theta);
	return (D > 0.0 ? sqrt(2.0 / D) : 1.0);
}

int Pronvek_ai_stdev_corrections(driver_tp *w)
{
	int nhyper = w->nhyper;
	FILE *fp = w->ai_par->fp_log;

	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_HESSIAN_SCALE, &nhyper);
	int split = (omp_get_max_threads() > nhyper);
	int ntasks = (split ? 2 * nhyper : nhyper);
	int tid = Pronvek_thread_id;
	// Thread 0 works on the driver's store, every other thread with a task on
	// a copy, made before thread 0 moves the store; the copies stay for the
	// exploration (a team larger than the driver's count frees the rest).
#pragma omp parallel
	{
		int tn = omp_get_thread_num();
		Pronvek_ai_store_tp *store = w->ai_store, *own = NULL;
		if (omp_get_num_threads() > 1 && tn > 0 && tn < ntasks) {
			if (tn >= w->nthreads) {
				store = own = Pronvek_duplicate_ai_store(w->ai_store, 1, 1);
			} else {
				if (!w->thread_stores[tn]) {
					w->thread_stores[tn] = Pronvek_duplicate_ai_store(w->ai_store, 1, 1);
				}
				store = w->thread_stores[tn];
			}
		}
#pragma omp barrier
#pragma omp for schedule(static)
		for (int t = 0; t < ntasks; t++) {
			Pronvek_thread_id = tn;
			if (split) {
				if (t < nhyper) {
					w->stdev_corr_pos[t] = correction(w, t, 1.0, store);
				} else {
					w->stdev_corr_neg[t - nhyper] = correction(w, t - nhyper, -1.0, store);
				}
			} else {
				w->stdev_corr_pos[t] = correction(w, t, 1.0, store);
				w->stdev_corr_neg[t] = correction(w, t, -1.0, store);
			}
		}
		Pronvek_free_ai_store(own);
	}
	Pronvek_thread_id = tid;

	if (fp) {
		for (int k = 0; k < nhyper; k++) {
			fprintf(fp, "Compute corrected stdev for theta[%1d]: negative %f  positive %f\n", k,
				w->stdev_corr_neg[k], w->stdev_corr_pos[k]);
		}
	}
	Pronvek_ai_misc_output_tp *mo = w->misc_output;
	if (mo) {
		mo->stdev_corr_pos = Calloc(nhyper, double);
		mo->stdev_corr_neg = Calloc(nhyper, double);
		memcpy(mo->stdev_corr_pos, w->stdev_corr_pos, nhyper * sizeof(double));
		memcpy(mo->stdev_corr_neg, w->stdev_corr_neg, nhyper * sizeof(double));
		for (int k = 0; k < nhyper; k++) {
			mo->mode_status += (gsl_fcmp(w->stdev_corr_pos[k], 1.0, DBL_EPSILON) == 0);
			mo->mode_status += (gsl_fcmp(w->stdev_corr_neg[k], 1.0, DBL_EPSILON) == 0);
		}
	}

	eval_at_mode(w);
	return Pronvek_SUCCESS;
}

int Pronvek_ai_mode_free(driver_tp *w)
{
	Free(w->theta);
	Free(w->theta_mode);
	Free(w->z);
	Free(w->hessian);
	Free(w->hyper_covariance);
	if (w->eigen_values) {
		gsl_vector_free(w->eigen_values);
		w->eigen_values = NULL;
	}
	if (w->eigen_vectors) {
		gsl_matrix_free(w->eigen_vectors);
		w->eigen_vectors = NULL;
	}
	if (w->sqrt_eigen_values) {
		gsl_vector_free(w->sqrt_eigen_values);
		w->sqrt_eigen_values = NULL;
	}
	Free(w->stdev_corr_pos);
	Free(w->stdev_corr_neg);
	if (w->nhyper > 0) {
		Pronvek_domin_exit();
	}
	return Pronvek_SUCCESS;
}
