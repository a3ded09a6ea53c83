// The run-level summaries of the driver over the weighted configurations: the
// expected effective number of parameters, CPO with PIT and failure, the
// predictive ordinates, DIC, the densities of the userfunc0 values and the two
// estimates of the log marginal likelihood. Every summary fills only the
// record it is given; the per-configuration inputs stay the driver's.
#include <float.h>
#include <math.h>
#include <stdio.h>

#include <gsl/gsl_math.h>

#include "approx-inference.h"
#include "error-handler.h"

// Reduces per-configuration results to run-level figures by weighted sums over the configurations
// k. The per-configuration tables are indexed by slot m, the position in compute_idx, while the
// weights d, the mixed densities and the output records are indexed by node i = compute_idx[m];
// mixing the two up reads another node's values. The summaries do not call one another, but DIC
// needs the mixed marginals to exist beforehand. A NULL output record generally means the summary
// was not asked for and is a success, whereas missing inputs to a requested one are errors.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A node without a likelihood term: its weight is exactly 0 (NaN counts as data).
static int has_data(const double *d, int i)
{
	// With d NULL no node has data, the opposite of what without_data implies. The neff and DIC
	// summaries use this form, CPO and the ordinates the other.
	return d && !(d[i] == 0.0);
}

// The same test where no weights (d NULL) means data at every node.
static int without_data(const double *d, int i)
{
	return d && d[i] == 0.0;
}

// The weights are used without dividing by their sum, so they must already add up to 1. With
// weights 0.25 and 0.75 and values 4 and 8, the mean is 7, the second moment 52, and the standard
// deviation sqrt(52 - 49) = 1.732; 70 data nodes then give 10 replicates.
int Pronvek_ai_summary_neff(Pronvek_ai_neffp_tp *neffp, FILE *fp_log, const double *config_neff, const double *weights,
			    int nconfig, const double *d, int n)
{
	Pronvek_ASSERT_RETURN(nconfig <= 0 || (config_neff && weights), Pronvek_ERR_PTR);

	double mean = 0.0, second = 0.0;
	for (int k = 0; k < nconfig; k++) {
		mean += weights[k] * config_neff[k];
		second += weights[k] * gsl_pow_2(config_neff[k]);
	}
	double var = second - gsl_pow_2(mean);
	// Rounding can push the variance just below 0 when the configurations agree, and sqrt would
	// then return NaN.
	double stdev = (var < 0.0 ? 0.0 : sqrt(var));

	int ndata = 0;
	for (int i = 0; i < n; i++) {
		ndata += has_data(d, i);
	}
	if (fp_log) {
		if (ndata != 0 && mean != 0.0) {
			fprintf(fp_log, "Expected effective number of parameters: %.3f(%.3f),  eqv.#replicates: %.3f\n", mean,
				stdev, ndata / mean);
		} else {
			fprintf(fp_log, "Expected effective number of parameters: %.3f(%.3f)\n", mean, stdev);
		}
	}
	if (neffp) {
		neffp->expected = mean;
		neffp->stdev = stdev;
		neffp->eqv_replicates = ndata / mean;
	}
	return Pronvek_SUCCESS;
}

// Fills value, pit and failure for the nodes with data, or for every computed node under
// cpo_manual. Entries of skipped nodes are not touched.
int Pronvek_ai_summary_cpo(Pronvek_ai_cpo_tp *cpo, const int *compute_idx, int compute_n, const double *weights,
			   int nconfig, Pronvek_ai_config_nodes_tp *const *nodes, const double *d, int cpo_manual)
{
	if (!cpo) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(compute_n <= 0 || (compute_idx && weights), Pronvek_ERR_PTR);
	// The first configuration decides whether CPO tables exist at all. Without them the loop over
	// nodes does not run and both means are set to 0; with them, every configuration must have
	// full tables.
	int with_values = (nconfig > 0 && nodes && nodes[0] && nodes[0]->cpo);
	for (int k = 0; with_values && k < nconfig; k++) {
		Pronvek_ASSERT_RETURN(nodes[k] && nodes[k]->cpo && nodes[k]->pit && nodes[k]->failure && nodes[k]->n >= compute_n,
				      Pronvek_ERR_PTR);
	}

	int N = 0, all_positive = 1;
	double sum = 0.0, sum_log = 0.0;
	for (int m = 0; m < compute_n && with_values; m++) {
		int i = compute_idx[m];
		if (!cpo_manual && without_data(d, i)) {
			continue;
		}
		// The weighted harmonic mean of the valid CPOs, (sum w_k) / c with
		// c = sum w_k / cpo_k, and the PIT under the weights w_k / cpo_k; a
		// CPO of 0 makes c infinite and the mean 0.
		double W = 0.0, c = 0.0, P = 0.0, F = 0.0;
		// NaN marks a configuration whose CPO is unusable. It is left out of W, c and P alike, so
		// the remaining weights are renormalised. With weights 0.5 and 0.5 and CPOs 0.2 and 0.4, c
		// = 2.5 + 1.25 = 3.75 and the value is 1 / 3.75 = 0.267.
		int valid = 0;
		for (int k = 0; k < nconfig; k++) {
			double v = nodes[k]->cpo[m];
			if (!isnan(v)) {
				valid = 1;
				W += weights[k];
				c += weights[k] / v;
				P += weights[k] * nodes[k]->pit[m] / v;
			}
			// Failure is summed over all configurations, also those with a NaN CPO, and is not
			// divided by W; it is a weighted mean only for weights that add up to 1.
			F += weights[k] * nodes[k]->failure[m];
		}
		int defined = (valid && c != 0.0);
		double value = (defined ? W / c : 0.0);
		double pit = (defined ? P / c : 0.0);
		// Limits the PIT to [0, 1]. A NaN, as from infinity over infinity when a CPO is 0, fails
		// the comparison and becomes 0.
		pit = (pit > 0.0 ? GSL_MIN_DBL(pit, 1.0) : 0.0);

		cpo->value[i] = Calloc(1, double);
		cpo->pit[i] = Calloc(1, double);
		cpo->failure[i] = Calloc(1, double);
		cpo->value[i][0] = value;
		cpo->pit[i][0] = pit;
		cpo->failure[i][0] = F;

		N++;
		sum += value;
		if (value > 0.0) {
			sum_log += log(value);
		} else {
			all_positive = 0;
		}
	}
	cpo->mean = (N > 0 ? sum / N : 0.0);
	// One value that is not positive makes the geometric mean -DBL_MAX, a marker rather than a
	// mean: values 0.2 and 0 give mean 0.1 and geo_mean -DBL_MAX. With no nodes counted both means
	// are 0.
	cpo->geo_mean = (N > 0 ? (all_positive ? exp(sum_log / N) : -DBL_MAX) : 0.0);
	return Pronvek_SUCCESS;
}

// Writes a pair per data node: the averaged ordinate, then a variance formed from the averaged po2
// and po3 as first and second moments.
int Pronvek_ai_summary_po(Pronvek_ai_po_tp *po, const int *compute_idx, int compute_n, const double *weights,
			  int nconfig, Pronvek_ai_config_nodes_tp *const *nodes, const double *d)
{
	if (!po || nconfig <= 0 || !nodes || !nodes[0] || !nodes[0]->po) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(compute_n <= 0 || (compute_idx && weights), Pronvek_ERR_PTR);
	for (int k = 0; k < nconfig; k++) {
		Pronvek_ASSERT_RETURN(nodes[k] && nodes[k]->po && nodes[k]->po2 && nodes[k]->po3 && nodes[k]->n >= compute_n,
				      Pronvek_ERR_PTR);
	}

	for (int m = 0; m < compute_n; m++) {
		int i = compute_idx[m];
		if (without_data(d, i)) {
			continue;
		}
		double W = 0.0, S0 = 0.0, S1 = 0.0, S2 = 0.0;
		for (int k = 0; k < nconfig; k++) {
			const Pronvek_ai_config_nodes_tp *t = nodes[k];
			// An ordinate of exactly 0 means the configuration has no contribution for this node,
			// so its weight is dropped from W as well and the others are renormalised.
			if (t->po[m] != 0.0) {
				W += weights[k];
				S0 += weights[k] * t->po[m];
				S1 += weights[k] * t->po2[m];
				S2 += weights[k] * t->po3[m];
			}
		}
		po->value[i] = Calloc(2, double);
		if (W != 0.0) {
			po->value[i][0] = S0 / W;
			// Second moment minus squared first moment, floored at 0 because rounding can make the
			// difference slightly negative.
			po->value[i][1] = GSL_MAX_DBL(0.0, S2 / W - gsl_pow_2(S1 / W));
		}
	}
	return Pronvek_SUCCESS;
}

// Compares the average deviance over the configurations with the deviance at the posterior mean.
// On success dic takes over the two per-node arrays allocated here.
int Pronvek_ai_summary_dic(Pronvek_ai_dic_tp *dic, FILE *fp_log, const int *compute_idx, int compute_n,
			   const double *weights, int nconfig, Pronvek_ai_config_nodes_tp *const *nodes,
			   Pronvek_density_tp **density,
			   int n, const double *d, Pronvek_logl_tp *loglFunc, void *loglFunc_arg)
{
	if (!dic) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(compute_n <= 0 || (compute_idx && weights), Pronvek_ERR_PTR);

	// The deviance at the mean needs the posterior mean of every computed node.
	int have_means = (density != NULL);
	for (int m = 0; m < compute_n && have_means; m++) {
		have_means = (density[compute_idx[m]] != NULL);
	}
	if (!have_means) {
		// A missing marginal gives a warning and success, so the run goes on; dic is left
		// unchanged.
		fprintf(stderr, "\n*** Warning: DIC needs the mixed marginals of the computed nodes; DIC is not computed\n");
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(compute_n <= 0 || (nconfig > 0 && nodes && loglFunc), Pronvek_ERR_PTR);
	for (int k = 0; compute_n > 0 && k < nconfig; k++) {
		Pronvek_ASSERT_RETURN(nodes[k] && nodes[k]->deviance && nodes[k]->n >= compute_n, Pronvek_ERR_PTR);
	}

	// Only the last index is compared with n, which covers the others because compute_idx is
	// expected in ascending order.
	Pronvek_ASSERT_RETURN(compute_n <= 0 || compute_idx[compute_n - 1] < n, Pronvek_ERR_PARAM);
	double *x_mean = Calloc(GSL_MAX_INT(n, 1), double);
	for (int m = 0; m < compute_n; m++) {
		x_mean[compute_idx[m]] = density[compute_idx[m]]->user_mean;
	}

	// The per-node arrays reach just past the last data node: data at nodes 0, 3 and 7 give length
	// 8. The length is at least 1 even without data, and nodes that are not evaluated keep NaN.
	int n_dev = 1;
	for (int m = 0; m < compute_n; m++) {
		if (has_data(d, compute_idx[m])) {
			n_dev = GSL_MAX_INT(n_dev, compute_idx[m] + 1);
		}
	}
	double *e_deviance = Calloc(n_dev, double);
	double *deviance_e = Calloc(n_dev, double);
	for (int i = 0; i < n_dev; i++) {
		e_deviance[i] = deviance_e[i] = NAN;
	}

	double mean_of_deviance = 0.0, deviance_of_mean = 0.0;
	for (int m = 0; m < compute_n; m++) {
		int i = compute_idx[m];
		if (!has_data(d, i)) {
			continue;
		}
		double sw = 0.0, sdev = 0.0;
		for (int k = 0; k < nconfig; k++) {
			sw += weights[k];
			sdev += weights[k] * nodes[k]->deviance[m];
		}
		e_deviance[i] = sdev / sw;

		double ll = 0.0, xm = x_mean[i];
		// The likelihood is evaluated at the node's own mean, with the whole vector of means
		// passed along; x_mean must therefore be complete before this loop and be freed only after
		// it.
		loglFunc(&ll, &xm, 1, i, x_mean, loglFunc_arg);
		deviance_e[i] = -2.0 * d[i] * ll;

		mean_of_deviance += e_deviance[i];
		deviance_of_mean += deviance_e[i];
	}
	Free(x_mean);

	dic->mean_of_deviance = mean_of_deviance;
	dic->deviance_of_mean = deviance_of_mean;
	dic->eff_param = mean_of_deviance - deviance_of_mean;
	// Equals twice the mean deviance minus the deviance at the mean: 120 and 110 give 10 effective
	// parameters and a DIC of 130.
	dic->dic = dic->eff_param + mean_of_deviance;
	dic->n_dev = n_dev;
	dic->e_deviance = e_deviance;
	dic->deviance_e = deviance_e;
	if (fp_log) {
		fprintf(fp_log, "DIC:\n");
		fprintf(fp_log, "\tMean of Deviance................. %g\n", dic->mean_of_deviance);
		fprintf(fp_log, "\tDeviance at Mean................. %g\n", dic->deviance_of_mean);
		fprintf(fp_log, "\tEffective number of parameters... %g\n", dic->eff_param);
		fprintf(fp_log, "\tDIC.............................. %g\n", dic->dic);
	}
	return Pronvek_SUCCESS;
}

// Results go to the global density array rather than to a record. Each component of the user
// function is summarised by a normal density with its weighted mean and variance.
int Pronvek_ai_summary_userfunc0(const double *weights, int nconfig, double **config_userfunc)
{
	if (!Pronvek_ai_ZARN_userfunc0 || Pronvek_ai_ZARN_userfunc0_dim <= 0 || !config_userfunc) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(nconfig <= 0 || weights, Pronvek_ERR_PTR);

	int dim = Pronvek_ai_ZARN_userfunc0_dim;
	Pronvek_ai_ZARN_userfunc0_density = Calloc(dim, Pronvek_density_tp *);
	for (int j = 0; j < dim; j++) {
		double W = 0.0, S1 = 0.0, S2 = 0.0;
		for (int k = 0; k < nconfig; k++) {
			double u = config_userfunc[k][j];
			W += weights[k];
			S1 += weights[k] * u;
			S2 += weights[k] * u * u;
		}
		double M = S1 / W;
		// The floor keeps the standard deviation positive when a component has the same value in
		// every configuration.
		double var = GSL_MAX_DBL(S2 / W - M * M, DBL_EPSILON);
		int rc = Pronvek_density_create_normal(&Pronvek_ai_ZARN_userfunc0_density[j], 0.0, 1.0, M, sqrt(var));
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
	}
	return Pronvek_SUCCESS;
}

int Pronvek_ai_summary_mlik(Pronvek_ai_marginal_likelihood_tp *mlik, FILE *fp_log, int nhyper, double log_dens_mode,
			    const gsl_vector *eigen_values, int int_strategy, const double *stdev_corr_pos,
			    const double *stdev_corr_neg, const double *rel_weights, int nconfig, double dz)
{
	if (!mlik) {
		return Pronvek_SUCCESS;
	}
	// Without hyperparameters there is nothing to integrate, so both estimates are the log density
	// at the mode and the eigenvalues are not needed.
	if (nhyper <= 0) {
		mlik->mlik_integration = mlik->mlik_gaussian = log_dens_mode;
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(eigen_values && (int) eigen_values->size >= nhyper, Pronvek_ERR_PTR);

	const double log_2pi = 1.8378770664093453;
	// L is half the log determinant of the matrix with these eigenvalues, which must be positive.
	// For one eigenvalue 4, L = 0.693 and the Gaussian estimate is the mode's log density + 0.919
	// - 0.693.
	double L = 0.0;
	for (int k = 0; k < nhyper; k++) {
		L += 0.5 * log(gsl_vector_get(eigen_values, k));
	}
	mlik->mlik_gaussian = log_dens_mode + 0.5 * nhyper * log_2pi - L;

	if (int_strategy == Pronvek_AI_INT_STRATEGY_CCD) {
		// Each axis integrates a Gaussian of scale s-_k below the mode and
		// s+_k above it: the geometric mean of the two scales widens (or
		// narrows) the Gaussian estimate.
		double corr = 0.0;
		// If either array is missing the correction stays 0 and the two estimates coincide. Scales
		// of 1.2 on both sides of one axis add log(1.2) = 0.182.
		for (int k = 0; k < nhyper && stdev_corr_pos && stdev_corr_neg; k++) {
			corr += 0.5 * (log(stdev_corr_pos[k]) + log(stdev_corr_neg[k]));
		}
		mlik->mlik_integration = mlik->mlik_gaussian + corr;
	} else {
		// A grid of cells of volume dz^m in z.
		Pronvek_ASSERT_RETURN(nconfig <= 0 || rel_weights, Pronvek_ERR_PTR);
		double sum = 0.0;
		for (int k = 0; k < nconfig; k++) {
			sum += rel_weights[k];
		}
		// The log of sum * dz^nhyper, with -L for the change from z to the hyperparameters. Adding
		// log_dens_mode last means rel_weights must be densities relative to the mode, not
		// normalised weights.
		mlik->mlik_integration = log(sum) + nhyper * log(dz) - L + log_dens_mode;
	}
	if (fp_log) {
		fprintf(fp_log, "Marginal likelihood: Integration %f Gaussian-approx %f\n", mlik->mlik_integration,
			mlik->mlik_gaussian);
	}
	return Pronvek_SUCCESS;
}
