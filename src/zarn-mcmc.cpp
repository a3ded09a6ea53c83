// The MCMC mode: a Metropolis-Hastings chain that proposes the hyperparameters
// by a uniform random walk and the whole latent field by a block update from
// its Gaussian approximation at the proposed hyperparameters. The model is
// built twice: mb_old holds the chain's state, mb_new the proposal, each with
// its own per-thread hyperparameter slots. The chain starts at the latent mode
// of one engine run, writes traces into the results folder, may hand its state
// to a peer through named FIFOs after every iteration and take it back, and
// ends with the folder "last-mcmc-configuration".
//
// This file owns the chain's working state; the trace files and the FIFO
// descriptors of the exchange stay open until the process ends. The
// processes of RGENERIC components are told to quit at the end.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <omp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "approx-inference.h"
#include "blockupdate.h"
#include "error-handler.h"
#include "hgmrfm.h"
#include "openmp.h"
#include "random.h"
#include "reorder-trial.h"
#include "sparse-interface.h"
#include "timer.h"
#include "utils.h"
#include "zarn-data.h"
#include "zarn-extra.h"
#include "zarn-mcmc.h"
#include "zarn-output.h"
#include "zarn-rgeneric.h"
#include "zarn-run.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char *const FIFO_GET = "zarn-mcmc-fifo-get";
static const char *const FIFO_PUT = "zarn-mcmc-fifo-put";
static const char *const FIFO_GET_DATA = "zarn-mcmc-fifo-get-data";
static const char *const FIFO_PUT_DATA = "zarn-mcmc-fifo-put-data";

// The working state of one chain.
typedef struct {
	zarn_tp *mb_old, *mb_new;
	int N;				       // nodes of the combined latent model
	int npred;			       // predictor nodes, n + m
	int ntheta;
	int update_theta;		       // hyperparameters are sampled
	double *x, *x_new;		       // N each; the predictor without its offsets
	double *b, *c;			       // linear and diagonal term, N each
	double *theta, *theta_new;	       // ntheta each
	std::vector<int> offsets;	       // block starts, N last
	std::vector<FILE *> fpp;	       // trace files in table order, NULL: not traced
	int fd_get, fd_put, fd_get_data, fd_put_data;
	Pronvek_store_tp *store;
} mcmc_tp;

// ---------------------------------------------------------------------------
// Set-up

// Fixed mode: the hyperparameters keep their built values and leave the
// registry; the callbacks still read the slots, which stay allocated.
static void empty_registry(zarn_tp *mb)
{
	mb->ntheta = 0;
	mb->data_ntheta_all = 0;
}

static void refuse_mfunc(zarn_tp *mb)
{
	for (int j = 0; mb->f_bfunc2 && j < mb->nf; j++) {
		if (mb->f_bfunc2[j]) {
			fprintf(stderr, "\n\n\t*** The MCMC-module is not yet implemented with mfunc-models. Please contact "
				"developers\n\n");
			exit(EXIT_FAILURE);
		}
	}
}

// The combined latent model of mb, as the default run stacks it.
static void stack_model(zarn_tp *mb)
{
	std::vector<char> sumzero(mb->nf > 0 ? mb->nf : 1, 0);
	for (int j = 0; mb->f_sumzero && j < mb->nf; j++) {
		sumzero[j] = (char) mb->f_sumzero[j];
	}
	int nlc = (mb->lc_derived_only ? 0 : mb->nlc);
	int rc = Pronvek_init_hgmrfm(&mb->hgmrfm, mb->predictor_n, mb->predictor_m, mb->predictor_cross_sumzero, NULL,
				     mb->predictor_log_prec, mb->predictor_Aext_precision, mb->predictor_Aext_fnm, mb->nf,
				     mb->f_c, mb->f_weights, mb->f_graph, mb->f_Qfunc, mb->f_Qfunc_arg,
				     (mb->nf > 0 ? sumzero.data() : NULL), mb->f_constr, mb->ff_Qfunc, mb->ff_Qfunc_arg,
				     mb->nlinear, mb->linear_covariate, mb->linear_precision, nlc, mb->lc_lc, mb->lc_prec,
				     mb->ai_par);
	if (rc != Pronvek_SUCCESS || !mb->hgmrfm) {
		zarn_error_general("zarn_MCMC: the combined latent model cannot be made. Stop.");
	}
}

// The per-observation arrays cover the whole latent vector; no observation from ndata on.
static void grow_observations(zarn_tp *mb, int N)
{
	int nd = mb->predictor_ndata;
	mb->d = Realloc(mb->d, N, double);
	mb->loglikelihood = Realloc(mb->loglikelihood, N, Pronvek_logl_tp *);
	mb->loglikelihood_arg = Realloc(mb->loglikelihood_arg, N, void *);
	for (int i = nd; i < N; i++) {
		mb->d[i] = 0.0;
		mb->loglikelihood[i] = NULL;
		mb->loglikelihood_arg[i] = NULL;
	}
}

// The block starts: predictor, components, fixed effects, combinations, then N.
// The diagonal term takes each component's DIAGONAL on the first f_n nodes of
// every replicate (f_N nodes each), and the expert diagonal after the
// predictor; the linear term the prior precision times the prior mean of
// each fixed effect.
static void make_blocks(mcmc_tp *s)
{
	zarn_tp *mb = s->mb_old;
	int nlc = (mb->lc_derived_only ? 0 : mb->nlc);
	int at = s->npred;
	s->offsets.push_back(0);
	for (int j = 0; j < mb->nf; j++) {
		s->offsets.push_back(at);
		for (int k = 0; k < mb->f_Ntotal[j]; k++) {
			if (mb->f_N[j] > 0 && k % mb->f_N[j] < mb->f_n[j] && at + k < s->N) {
				s->c[at + k] = mb->f_diag[j];
			}
		}
		at += mb->f_Ntotal[j];
	}
	for (int j = 0; j < mb->nlinear; j++, at++) {
		s->offsets.push_back(at);
		if (at < s->N) {
			s->b[at] = mb->linear_precision[j] * mb->linear_mean[j];
		}
	}
	for (int j = 0; j < nlc; j++, at++) {
		s->offsets.push_back(at);
	}
	if (at != s->N) {
		zarn_error_general_fmt("zarn_MCMC: the latent blocks hold %d nodes but the combined model has %d. Stop.", at,
				       s->N);
	}
	s->offsets.push_back(s->N);
	for (int i = s->npred; mb->expert_diagonal != 0.0 && i < s->N; i++) {
		s->c[i] += mb->expert_diagonal;
	}
}

// Starting latent values: the MODE section's X when THETA came with it, else
// the initial value of each observed predictor node.
static void initial_latent(mcmc_tp *s)
{
	zarn_tp *mb = s->mb_old;
	if (mb->reuse_mode && mb->x_file) {
		if (mb->nx_file != s->N) {
			zarn_error_general_fmt("N = %1d but nx_file = %1d. Stop.", s->N, mb->nx_file);
		}
		for (int i = 0; i < s->N; i++) {
			s->x[i] = s->x_new[i] = mb->x_file[i] - (i < s->npred && mb->offset ? mb->offset[i] : 0.0);
		}
		return;
	}
	int nd = mb->predictor_ndata;
	double *x = s->x, *x_new = s->x_new;
#pragma omp parallel for schedule(static)
	for (int i = 0; i < nd; i++) {
		double v = (mb->d[i] != 0.0 ? zarn_compute_initial_value(i, mb->loglikelihood[i], NULL,
								       mb->loglikelihood_arg[i]) : 0.0);
		x[i] = x_new[i] = v;
	}
}

// One engine run with empirical Bayes and Gaussian marginals for the starting
// point: the latent mode, then the mean of every node's Gaussian marginal.
static void start_from_engine(mcmc_tp *s)
{
	zarn_tp *mb = s->mb_old;
	Pronvek_hgmrfm_tp *h = mb->hgmrfm;
	mb->ai_par->int_strategy = Pronvek_AI_INT_STRATEGY_EMPIRICAL_BAYES;
	mb->ai_par->strategy = Pronvek_AI_STRATEGY_GAUSSIAN;
	Pronvek_ai_store_tp *ai_store = Calloc(1, Pronvek_ai_store_tp);
	int rc = Pronvek_ai_ZARN(&mb->density, &mb->gdensity, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
				 (mb->ntheta > 0 ? mb->theta : NULL), mb->ntheta, extra, (void *) mb, s->x, s->b, s->c, NULL, NULL, mb->d,
				 loglikelihood_zarn, (void *) mb, NULL, h->graph, h->Qfunc, (void *) h->Qfunc_arg, h->constr,
				 mb->ai_par, ai_store, 0, NULL, NULL, NULL);
	Pronvek_free_ai_store(ai_store);
	if (rc != Pronvek_SUCCESS) {
		zarn_error_general_fmt("zarn_MCMC: the engine run for the starting point failed with error %d. Stop.", rc);
	}
	for (int i = 0; mb->gdensity && i < s->N; i++) {
		if (mb->gdensity[i]) {
			s->x[i] = mb->gdensity[i]->user_mean;
		}
	}
}

static double slot0(zarn_tp *mb, int k)
{
	return mb->theta[k][0][0];
}

static void set_slots(zarn_tp *mb, int k, double value)
{
	int nt = Pronvek_MAX_THREADS();
	for (int t = 0; t < nt; t++) {
		mb->theta[k][t][0] = value;
	}
}

static double user_scale(zarn_tp *mb, int k, double value)
{
	return (mb->theta_map && mb->theta_map[k] ? mb->theta_map[k](value, ZARN_MAP_FORWARD, mb->theta_map_arg[k]) :
		value);
}

// ---------------------------------------------------------------------------
// Files of the results folder

static FILE *open_for_writing(const char *path)
{
	FILE *fp = fopen(path, "w");
	if (!fp) {
		zarn_error_general_fmt("zarn_MCMC: fail to open file [%s] for writing: %s. Exit.", path, strerror(errno));
	}
	return fp;
}

// dir/sub made (it may exist) and dir/sub/name opened for writing.
static FILE *open_in_folder(const char *dir, const char *sub, const char *name)
{
	char *folder = zarn_output_path(dir, sub, NULL);
	zarn_mkdir(folder);
	char *path = zarn_output_path(folder, NULL, name);
	FILE *fp = open_for_writing(path);
	Free(path);
	Free(folder);
	return fp;
}

static void close_file(FILE *fp, const char *dir, const char *sub, const char *name)
{
	char *path = zarn_output_path(dir, sub, name);
	zarn_output_fclose(fp, path);
	Free(path);
}

static double offset_of(zarn_tp *mb, int i)
{
	return (mb->offset ? mb->offset[i] : 0.0);
}

static void write_totaloffset(mcmc_tp *s)
{
	zarn_tp *mb = s->mb_old;
	FILE *fp = open_in_folder(mb->dir, "totaloffset", "totaloffset.dat");
	for (int i = 0; i < s->npred; i++) {
		fprintf(fp, "%d %.12g\n", i, offset_of(mb, i));
	}
	close_file(fp, mb->dir, "totaloffset", "totaloffset.dat");
}

// The trace files in table order; an untraced block keeps NULL.
static void open_traces(mcmc_tp *s)
{
	zarn_tp *mb = s->mb_old;
	int nlc = (mb->lc_derived_only ? 0 : mb->nlc);
	auto block = [&](int traced, const char *name) {
		if (traced) {
			zarn_output_check_dir_name(name);
		}
		s->fpp.push_back(traced ? open_in_folder(mb->dir, name, "trace.dat") : NULL);
	};
	block(mb->predictor_compute, mb->predictor_dir);
	for (int j = 0; j < mb->nf; j++) {
		block(mb->f_compute[j], mb->f_dir[j]);
	}
	for (int j = 0; j < mb->nlinear; j++) {
		block(mb->linear_compute[j], mb->linear_dir[j]);
	}
	for (int j = 0; j < nlc; j++) {
		block(1, mb->lc_dir[j]);
	}
	for (int k = 0; k < s->ntheta; k++) {
		zarn_output_check_dir_name(mb->theta_dir[k]);
		for (int scale = 1; scale <= 2; scale++) {
			char *sub = NULL;
			Pronvek_sprintf(&sub, "hyperparameter %1d %6.6d %s%s", scale, k, mb->theta_dir[k],
					(scale == 2 ? " user scale" : ""));
			s->fpp.push_back(open_in_folder(mb->dir, sub, "trace.dat"));
			Free(sub);
		}
	}
}

static void write_traces(mcmc_tp *s, int iter)
{
	zarn_tp *mb = s->mb_old;
	size_t nblocks = s->offsets.size() - 1;
	for (size_t k = 0; k < nblocks; k++) {
		FILE *fp = s->fpp[k];
		if (!fp) {
			continue;
		}
		int first = s->offsets[k], last = s->offsets[k + 1];
		for (int i = first; i < last; i++) {
			if (k == 0) {
				fprintf(fp, " %.5f", s->x[i] + offset_of(mb, i));
			} else {
				fprintf(fp, " %.4g", s->x[i]);
			}
		}
		fprintf(fp, "\n");
	}
	for (int k = 0; s->update_theta && k < s->ntheta; k++) {
		double v = slot0(mb, k);
		fprintf(s->fpp[nblocks + 2 * k], "%.5f\n", v);
		fprintf(s->fpp[nblocks + 2 * k + 1], "%.5f\n", user_scale(mb, k, v));
	}
	if (iter % 1000 == 0) {
		for (FILE *fp : s->fpp) {
			if (fp) {
				fflush(fp);
			}
		}
	}
}

static void write_last_configuration(mcmc_tp *s)
{
	zarn_tp *mb = s->mb_old;
	const char *sub = "last-mcmc-configuration";
	FILE *fp = open_in_folder(mb->dir, sub, "theta.dat");
	for (int k = 0; k < s->ntheta; k++) {
		fprintf(fp, "%.12g\n", slot0(mb, k));
	}
	close_file(fp, mb->dir, sub, "theta.dat");

	fp = open_in_folder(mb->dir, sub, "x.dat");
	for (int i = 0; i < s->N; i++) {
		fprintf(fp, "%.12g\n", s->x[i] + (i < s->npred ? offset_of(mb, i) : 0.0));
	}
	close_file(fp, mb->dir, sub, "x.dat");

	fp = open_in_folder(mb->dir, sub, "idx-table.dat");
	for (int k = 0; k < mb->idx_ntot; k++) {
		fprintf(fp, "%1d %1d %s\n", mb->idx_start[k], mb->idx_n[k], mb->idx_tag[k]);
	}
	close_file(fp, mb->dir, sub, "idx-table.dat");
}

// ---------------------------------------------------------------------------
// FIFO exchange

// Removes and makes one FIFO (mode 0700); a failure ends the run with the tag.
static void make_fifo(const char *name, const char *tag, int verbose)
{
	if (remove(name) != 0 && errno != ENOENT) {
		zarn_error_general_fmt("FIFO-ERROR (%s): %s\n", tag, strerror(errno));
	}
	if (verbose) {
		printf("Create new fifo-file [%s]\n", name);
	}
	if (mkfifo(name, 0700) != 0) {
		zarn_error_general_fmt("FIFO-ERROR (%s): %s\n", tag, strerror(errno));
	}
}

static int open_fifo(const char *name, int flags, const char *tag, int verbose)
{
	if (verbose) {
		printf("Open fifo file [%s]\n", name);
		fflush(stdout);
	}
	int fd;
	do {
		fd = open(name, flags);
	} while (fd < 0 && errno == EINTR);
	if (fd < 0) {
		zarn_error_general_fmt("FIFO-ERROR (%s): %s\n", tag, strerror(errno));
	}
	return fd;
}

// The pair get (read by this program) and put (written): made, then opened in
// that order, which the peer matches by opening get for writing first.
static void open_fifo_pair(int *fd_get, int *fd_put, const char *get, const char *put, const char *tag_get,
			   const char *tag_put, int count, int verbose)
{
	make_fifo(get, tag_get, verbose);
	make_fifo(put, tag_put, verbose);
	*fd_get = open_fifo(get, O_RDONLY, tag_get, verbose);
	*fd_put = open_fifo(put, O_WRONLY, tag_put, verbose);
	fprintf(stderr, "\n\nNumber of doubles to pass through %s and %s: %1d\n\n", get, put, count);
}

// Moves the whole block of n doubles through fd across partial transfers; the
// peer closing its end or a failed transfer ends the run.
static void fifo_transfer(int fd, double *block, size_t n, int writing, const char *name)
{
	char *p = (char *) block;
	size_t left = n * sizeof(double);
	while (left > 0) {
		ssize_t k = (writing ? write(fd, p, left) : read(fd, p, left));
		if (k < 0 && errno == EINTR) {
			continue;
		}
		if (k < 0) {
			zarn_error_general_fmt("zarn_MCMC: FIFO [%s]: %s. Exit.", name, strerror(errno));
		}
		if (k == 0) {
			zarn_error_general_fmt("zarn_MCMC: FIFO [%s] was closed by the peer with %zu of %zu bytes not "
					       "transferred. Exit.", name, left, n * sizeof(double));
		}
		p += k;
		left -= (size_t) k;
	}
}

static void require_finite(const double *v, size_t n, const char *name)
{
	for (size_t i = 0; i < n; i++) {
		if (!isfinite(v[i])) {
			zarn_error_general_fmt("zarn_MCMC: value %zu read from FIFO [%s] is not finite (%g). Exit.", i, name,
					       v[i]);
		}
	}
}

// Drops what the block-update store keeps of the old state, which the peer
// may have replaced.
static void forget_kept_state(Pronvek_store_tp *store)
{
	Pronvek_free_problem(store->problem_old2new);
	Pronvek_free_problem(store->problem_new2old);
	store->problem_old2new = store->problem_new2old = NULL;
	Free(store->old_logdens);
	store->old_logdens = NULL;
}

// The hyperparameters and the latent field out, and back in as the new state.
static void exchange_state(mcmc_tp *s)
{
	zarn_tp *mb = s->mb_old;
	size_t n = (size_t) s->ntheta + s->N;
	std::vector<double> out(n), in(n);
	for (int k = 0; k < s->ntheta; k++) {
		out[k] = slot0(mb, k);
	}
	for (int i = 0; i < s->N; i++) {
		out[s->ntheta + i] = s->x[i] + (i < s->npred ? offset_of(mb, i) : 0.0);
	}
	fifo_transfer(s->fd_put, out.data(), n, 1, FIFO_PUT);
	fifo_transfer(s->fd_get, in.data(), n, 0, FIFO_GET);
	require_finite(in.data(), n, FIFO_GET);

	if (memcmp(out.data(), in.data(), n * sizeof(double)) != 0) {
		forget_kept_state(s->store);
	}
	for (int k = 0; k < s->ntheta; k++) {
		set_slots(mb, k, in[k]);
		s->theta[k] = in[k];
		if (!s->update_theta) {
			set_slots(s->mb_new, k, in[k]);
		}
	}
	for (int i = 0; i < s->N; i++) {
		s->x[i] = in[s->ntheta + i] - (i < s->npred ? offset_of(mb, i) : 0.0);
	}
}

// Each DATA section's observations and offsets out, and back into both copies.
static void exchange_data(mcmc_tp *s)
{
	zarn_tp *mb = s->mb_old;
	int nd = mb->predictor_ndata, nds = mb->nds;
	size_t n = (size_t) 2 * nds * nd;
	std::vector<double> out(n, 0.0), in(n, 0.0);
	for (int j = 0; j < nds; j++) {
		zarn_data_section_tp *ds = &mb->data_sections[j];
		for (int i = 0; i < nd; i++) {
			out[(size_t) 2 * j * nd + i] = (ds->y ? ds->y[i] : 0.0);
			out[(size_t) (2 * j + 1) * nd + i] = (ds->offset ? ds->offset[i] : 0.0);
		}
	}
	fifo_transfer(s->fd_put_data, out.data(), n, 1, FIFO_PUT_DATA);
	fifo_transfer(s->fd_get_data, in.data(), n, 0, FIFO_GET_DATA);
	require_finite(in.data(), n, FIFO_GET_DATA);
	for (zarn_tp *m : { s->mb_old, s->mb_new }) {
		for (int j = 0; j < nds; j++) {
			zarn_data_section_tp *ds = &m->data_sections[j];
			for (int i = 0; i < nd; i++) {
				if (ds->y) {
					ds->y[i] = in[(size_t) 2 * j * nd + i];
				}
				if (ds->offset) {
					ds->offset[i] = in[(size_t) (2 * j + 1) * nd + i];
				}
			}
		}
	}
}

// ---------------------------------------------------------------------------
// The chain

int zarn_mcmc_decide(int rc, double laccept, double (*draw)(void), double *a)
{
	if (rc != Pronvek_SUCCESS || isnan(laccept)) {
		*a = 0.0;
		return 2;
	}
	*a = exp(fmin(0.0, laccept));
	return (draw() < *a ? 1 : 2);
}

static void print_progress(mcmc_tp *s, int iter, double rate, double t0)
{
	double dt = Pronvek_cpu() - t0;
	printf("iteration %1d accept-rate: %f  iteration/s: %g \t||\t ", iter, rate, (dt > 0.0 ? iter / dt : 0.0));
	for (int k = 0; k < s->ntheta; k++) {
		printf("%.4g ", s->theta[k]);
	}
	printf("\n");
	fflush(stdout);
}

static int progress_due(int iter)
{
	if (G.mcmc_niter > 0) {
		int every = G.mcmc_niter / 20;
		return (G.mcmc_niter < 20 || (every > 0 && iter % every == 0));
	}
	return (iter % (G.mcmc_thinning > 500 ? G.mcmc_thinning : 500) == 0);
}

// One iteration: proposal, block update, prior ratio, decision.
static void step(mcmc_tp *s, int iter, double *rate)
{
	zarn_tp *mb_old = s->mb_old, *mb_new = s->mb_new;
	Pronvek_hgmrfm_tp *hn = mb_new->hgmrfm, *ho = mb_old->hgmrfm;

	for (int k = 0; s->update_theta && k < s->ntheta; k++) {
		s->theta_new[k] = s->theta[k] + (Pronvek_uniform() - 0.5) * 2.0 * G.mcmc_scale;
		set_slots(mb_new, k, s->theta_new[k]);
	}

	// A failed update is a rejected step, not the end of the chain.
	double laccept = 0.0;
	Pronvek_error_handler_tp handler = Pronvek_set_error_handler_off();
	int rc = Pronvek_blockupdate_store(&laccept, s->x_new, s->x, s->b, s->b, s->c, s->c, NULL, NULL, mb_old->d,
					   mb_old->d, loglikelihood_zarn, (void *) mb_new, loglikelihood_zarn,
					   (void *) mb_old, NULL, hn->graph, hn->Qfunc, (void *) hn->Qfunc_arg, ho->Qfunc,
					   (void *) ho->Qfunc_arg, NULL, NULL, NULL, NULL, hn->constr, ho->constr, NULL, NULL,
					   s->store);
	Pronvek_set_error_handler(handler);
	if (rc != Pronvek_SUCCESS) {
		fprintf(stderr, "*** Warning: zarn_MCMC: the block update of iteration %1d failed with error %1d; the step "
			"is rejected\n", iter, rc);
		// what the failed update kept may describe neither state
		forget_kept_state(s->store);
	}
	if (rc == Pronvek_SUCCESS && s->update_theta) {
		laccept += extra(s->theta_new, s->ntheta, (void *) mb_new) - extra(s->theta, s->ntheta, (void *) mb_old);
	}

	double a = 0.0;
	int decision = zarn_mcmc_decide(rc, laccept, Pronvek_uniform, &a);
	if (decision == 1) {
		memcpy(s->x, s->x_new, s->N * sizeof(double));
		for (int k = 0; s->update_theta && k < s->ntheta; k++) {
			set_slots(mb_old, k, s->theta_new[k]);
			s->theta[k] = slot0(mb_old, k);
		}
	}
	s->store->decision = decision;
	*rate = ((iter - 1) * (*rate) + a) / iter;
}

int zarn_MCMC(zarn_tp *mb_old, zarn_tp *mb_new)
{
	int verbose = mb_old->verbose;
	if (G.mcmc_thinning == 0) {
		zarn_error_general("zarn_MCMC: the thinning (option -T) must not be 0. Exit.");
	}

	if (mb_old->fixed_mode) {
		empty_registry(mb_old);
		empty_registry(mb_new);
	}
	refuse_mfunc(mb_old);
	if (verbose) {
		printf("Enter %s... with scale=[%.5f] thinning=[%1d] niter=[%1d] num.threads=[%1d]\n", "zarn_MCMC",
		       G.mcmc_scale, G.mcmc_thinning, G.mcmc_niter,
		       (Pronvek_openmp ? Pronvek_openmp->max_threads : omp_get_max_threads()));
	}

	mcmc_tp s;
	s.mb_old = mb_old;
	s.mb_new = mb_new;
	stack_model(mb_old);
	stack_model(mb_new);
	s.N = mb_new->hgmrfm->Qfunc_arg->N;
	if (s.N != mb_old->hgmrfm->Qfunc_arg->N || s.N != mb_old->hgmrfm->graph->n) {
		zarn_error_general_fmt("zarn_MCMC: the two builds of the model differ in size (%d and %d). Stop.", s.N,
				       mb_old->hgmrfm->Qfunc_arg->N);
	}
	if (verbose) {
		printf("\tSize of full graph=[%1d]\n", s.N);
	}
	s.npred = mb_old->predictor_n + mb_old->predictor_m;
	s.ntheta = mb_old->ntheta;
	if (mb_new->ntheta != s.ntheta) {
		zarn_error_general_fmt("zarn_MCMC: the two builds of the model differ in hyperparameters (%d and %d). Stop.",
				       s.ntheta, mb_new->ntheta);
	}
	grow_observations(mb_old, s.N);
	grow_observations(mb_new, s.N);
	s.x = Calloc(s.N, double);
	s.x_new = Calloc(s.N, double);
	s.b = Calloc(s.N, double);
	s.c = Calloc(s.N, double);
	make_blocks(&s);

	if (G.reorder < 0) {
		Pronvek_optimize_reorder(mb_new->hgmrfm->graph, NULL, NULL, &mb_new->global_node);
		if (verbose) {
			printf("\tFound optimal reordering=[%s]\n", Pronvek_reorder_name(Pronvek_reorder));
		}
	}
	if (verbose) {
		if (s.ntheta > 0) {
			printf("\tList of hyperparameters: \n");
			for (int k = 0; k < s.ntheta; k++) {
				printf("\t\ttheta[%1d] = [%s]\n", k, mb_old->theta_tag[k]);
			}
		} else {
			printf("\tNone hyperparameters\n");
		}
	}

	initial_latent(&s);
	start_from_engine(&s);
	if (s.ntheta > 0) {
		printf("\n\tInitial values for the hyperparameters: \n");
		for (int k = 0; k < s.ntheta; k++) {
			double v = slot0(mb_old, k);
			printf("\t\ttheta[%1d] = %s = %.10g (= %.10g in user-scale)\n", k, mb_old->theta_tag[k], v,
			       user_scale(mb_old, k, v));
		}
		printf("\n");
	}

	if (verbose) {
		printf("\tstore results in directory[%s]\n", mb_old->dir);
	}
	write_totaloffset(&s);
	open_traces(&s);

	s.store = Calloc(1, Pronvek_store_tp);
	s.store->store_problems = 1;
	double t0 = Pronvek_cpu();
	s.update_theta = (s.ntheta > 0 && mb_new->ai_par->int_strategy != Pronvek_AI_INT_STRATEGY_EMPIRICAL_BAYES);
	s.theta = Calloc(s.ntheta > 0 ? s.ntheta : 1, double);
	s.theta_new = Calloc(s.ntheta > 0 ? s.ntheta : 1, double);
	for (int k = 0; k < s.ntheta; k++) {
		s.theta[k] = s.theta_new[k] = slot0(mb_old, k);
		set_slots(mb_new, k, s.theta[k]);
	}
	s.store->fixed_hyperparameters = !s.update_theta;

	s.fd_get = s.fd_put = s.fd_get_data = s.fd_put_data = -1;
	if (G.mcmc_fifo) {
		// a peer that closes its end must give an error, not end the process
		signal(SIGPIPE, SIG_IGN);
		open_fifo_pair(&s.fd_get, &s.fd_put, FIFO_GET, FIFO_PUT, "GET", "PUT", s.N + s.ntheta, verbose);
		if (G.mcmc_fifo_pass_data) {
			open_fifo_pair(&s.fd_get_data, &s.fd_put_data, FIFO_GET_DATA, FIFO_PUT_DATA, "GET DATA", "PUT DATA",
				       2 * mb_old->nds * mb_old->predictor_ndata, verbose);
			s.store->store_problems = 0;
		}
	}

	double rate = 0.0;
	for (int iter = 1; G.mcmc_niter >= 0; iter++) {
		step(&s, iter, &rate);
		if (progress_due(iter)) {
			print_progress(&s, iter, rate, t0);
		}
		if (iter % G.mcmc_thinning == 0) {
			write_traces(&s, iter);
		}
		if (G.mcmc_fifo) {
			exchange_state(&s);
			if (G.mcmc_fifo_pass_data) {
				exchange_data(&s);
			}
		}
		if (G.mcmc_niter > 0 && iter >= G.mcmc_niter) {
			break;
		}
	}

	for (FILE *fp : s.fpp) {
		if (fp) {
			fflush(fp);
		}
	}
	write_last_configuration(&s);
	// The proposal's RGENERIC components share the connections of the
	// state's, which send "quit" and remove the FIFOs.
	zarn_rgeneric_quit(mb_new);
	zarn_rgeneric_quit(mb_old);
	Pronvek_free_store(s.store);
	Free(s.x);
	Free(s.x_new);
	Free(s.b);
	Free(s.c);
	Free(s.theta);
	Free(s.theta_new);
	return 0;
}
