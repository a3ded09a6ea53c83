// The PREDICTOR section (the linear predictor: its size and extension, the
// log precision of its noise, offsets, fitted-value links and cross
// sum-to-zero groups) and the LINEAR sections (fixed effects with covariates
// and a Gaussian prior), and the result folder name of a block.
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "error-handler.h"
#include "utils.h"
#include "zarn-maps.h"
#include "zarn-model.h"
#include "zarn-priors.h"
#include "zarn-read-data.h"

// Fills the predictor and fixed-effect fields of the model record mb from ini sections. The
// predictor parser settles the sizes N and M first, and the arrays it then reads from files are
// held to their sum. The linear parser takes its covariate length from predictor_n, so the
// predictor section has to be parsed before the linear ones. Both get their result folder from
// zarn_block_dir, which the LINCOMB parser calls too, and pass COMPUTE through hyper_mode_compute.
// The predictor is stored once, while linear sections are appended one by one to parallel arrays.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

char *zarn_block_dir(dictionary *ini, const char *secname, const char *fn)
{
	// The section name is the default, so it has to pass the same test: a section called a/b needs
	// a DIR of its own.
	const char *dir = zarn_get_string(ini, secname, "DIR", (char *) secname);
	// The name becomes one folder inside the results folder, never a path.
	if (!dir || !dir[0] || strchr(dir, '/') || !strcmp(dir, "..")) {
		zarn_error_general_fmt("%s: section [%s]: DIR [%s] must be one folder name, without '/' and not '..'", fn,
				       secname, dir ? dir : "");
	}
	return zarn_fnmfix(Pronvek_strdup(dir));
}

// In HYPER mode a block's marginals are not computed: compute is forced to 0,
// with a warning when the section left it on.
static int hyper_mode_compute(int compute, const char *warning)
{
	if (G.mode == ZARN_MODE_HYPER) {
		if (compute) {
			fprintf(stderr, "%s", warning);
		}
		compute = 0;
	}
	return compute;
}

// The cross sum-to-zero groups of the nelm predictor elements (keys
// CROSSCONSTRAINT, CROSS.CONSTRAINT, CROSS_CONSTRAINT; the first wins), or NULL.
static int *cross_sumzero(zarn_tp *mb, dictionary *ini, const char *secname, int nelm)
{
	// Each lookup hands its result to the next as the default, so the key read last wins. With
	// CROSS_CONSTRAINT = a and CROSS.CONSTRAINT = b, c2 is b, and b stands unless CROSSCONSTRAINT
	// is given.
	char *c1 = zarn_get_string(ini, secname, "CROSS_CONSTRAINT", NULL);
	char *c2 = zarn_get_string(ini, secname, "CROSS.CONSTRAINT", c1);
	const char *file = zarn_get_string(ini, secname, "CROSSCONSTRAINT", c2);
	if (!file) {
		return NULL;
	}

	double *v = NULL;
	int count = 0;
	int err = zarn_read_data_all(&v, &count, file);
	if (err) {
		zarn_error_general_fmt("zarn_parse_predictor: cannot read file [%s] (error %d)", file, err);
	}
	// Data without values means no groups. This test has to come before the length check, which
	// would end the run on 0 != nelm.
	if (count == 0) {
		return NULL;
	}
	if (count != nelm) {
		zarn_error_general_fmt("Length of cross-sum-to-zero is not equal to the TOTAL length of linear predictor: "
				       "%1d != %1d\n", count, nelm);
	}
	int *groups = Calloc(nelm, int);
	for (int i = 0; i < nelm; i++) {
		// The open bounds accept the values whose truncation fits an int: 2147483647.5 becomes
		// 2147483647, while 2147483648 is refused. NaN fails the comparisons and is refused too.
		if (!(v[i] > INT_MIN - 1.0 && v[i] < INT_MAX + 1.0)) {
			zarn_error_file_error("zarn_parse_predictor", file, count, i, v[i]);
		}
		groups[i] = (int) v[i];
	}
	Free(v);

	if (mb->verbose) {
		int nuniq = 0, *uniq = NULL;
		Pronvek_iuniques(&nuniq, &uniq, groups, mb->predictor_n);
		Free(uniq);
		printf("\t\tread cross-sum-to-zero from file[%s]: %1d constraints\n", file, nuniq);
		for (int i = 0; i < (nelm < 20 ? nelm : 20); i++) {
			printf("\t\t\t%1d %1d\n", i, groups[i]);
		}
	}
	return groups;
}

int zarn_parse_predictor(zarn_tp *mb, dictionary *ini, int sec)
{
	const char *fn = "zarn_parse_predictor";
	const char *secname = iniparser_getsecname(ini, sec);

	if (mb->verbose) {
		printf("\tzarn_parse_predictor ...\n");
	}
	mb->predictor_tag = Pronvek_strdup(secname);
	if (mb->verbose) {
		printf("\t\tsection=[%s]\n", mb->predictor_tag);
	}
	mb->predictor_dir = zarn_block_dir(ini, secname, fn);
	if (mb->verbose) {
		printf("\t\tdir=[%s]\n", mb->predictor_dir);
	}

	zarn_read_prior(mb, ini, sec, &mb->predictor_prior, "LOGGAMMA");
	double initial = zarn_get_double(ini, secname, "INITIAL", G.log_prec_initial);
	mb->predictor_fixed = zarn_get_boolean(ini, secname, "FIXED", 0);
	const char *tag = "Log precision for the linear predictor";
	initial = zarn_theta_initial(mb, initial, mb->predictor_fixed, secname, tag);
	mb->predictor_log_prec = zarn_theta_slots(initial);
	if (mb->verbose) {
		printf("\t\tinitialise log_precision[%g]\n", initial);
		printf("\t\tfixed=[%1d]\n", mb->predictor_fixed);
	}
	// A fixed precision still has its slots made from the initial value, but it is not registered
	// as a hyperparameter. Registration uses the prior and the folder name, so both are read
	// earlier.
	if (!mb->predictor_fixed) {
		zarn_theta_register(mb, mb->predictor_log_prec, mb->predictor_prior.hyperid, tag,
				    "Precision for the linear predictor", mb->predictor_dir, mb->predictor_prior.from_theta,
				    mb->predictor_prior.to_theta, map_precision, NULL);
	}

	mb->predictor_user_scale = zarn_get_boolean(ini, secname, "USER.SCALE", 1);
	if (mb->verbose) {
		printf("\t\tuser.scale=[%1d]\n", mb->predictor_user_scale);
	}

	mb->predictor_n = zarn_get_int(ini, secname, "N", -1);
	if (mb->predictor_n < 1) {
		zarn_error_general_fmt("%s: section [%s]: N = %d, but the predictor needs N >= 1", fn, secname,
				       mb->predictor_n);
	}
	mb->predictor_m = zarn_get_int(ini, secname, "M", 0);
	if (mb->predictor_m < 0) {
		zarn_error_general_fmt("%s: section [%s]: M = %d, but M must be 0 or more", fn, secname, mb->predictor_m);
	}
	// The sum is formed in 64 bits because N and M can each fit an int while their sum does not,
	// as with 2147483647 + 1. The check has to pass before nelm is computed as an int.
	if ((long long) mb->predictor_n + mb->predictor_m > INT_MAX) {
		zarn_error_general_fmt("%s: section [%s]: N + M = %lld is too large", fn, secname,
				       (long long) mb->predictor_n + mb->predictor_m);
	}
	// Each element has several arrays of doubles and pointers in the model.
	zarn_check_size(fn, secname, "N + M", (long long) mb->predictor_n + mb->predictor_m, 64);
	// With N = 100 and M = 30, ndata is 30 and nelm is 130; with M = 0 both are 100. Offsets,
	// fitted-value links and cross groups are read at length nelm, not ndata.
	mb->predictor_ndata = (mb->predictor_m ? mb->predictor_m : mb->predictor_n);
	int nelm = mb->predictor_n + mb->predictor_m;
	if (mb->verbose) {
		printf("\t\tn=[%1d]\n", mb->predictor_n);
		printf("\t\tm=[%1d]\n", mb->predictor_m);
		printf("\t\tndata=[%1d]\n", mb->predictor_ndata);
	}

	mb->predictor_compute = zarn_get_boolean(ini, secname, "COMPUTE", 1);
	mb->predictor_compute = hyper_mode_compute(mb->predictor_compute,
						   "*** Warning: HYPER_MODE require predictor_compute = 0\n");
	if (mb->verbose) {
		printf("\t\tcompute=[%1d]\n", mb->predictor_compute);
	}
	// This test follows the HYPER override, so cpo or dic in HYPER mode ends here even when the
	// section has COMPUTE on. It needs mb->output to be set already; while that is NULL the test
	// is skipped.
	if (mb->output && (mb->output->cpo || mb->output->dic) && !mb->predictor_compute) {
		zarn_error_general("Illegal combination: output->cpo or dic = 1, require predictor->compute = 1, but "
				   "predictor->compute = 0");
	}

	const char *offset = zarn_get_string(ini, secname, "OFFSET", NULL);
	if (offset) {
		zarn_context_key("OFFSET", offset);
	}
	if (offset) {
		if (mb->verbose) {
			printf("\t\tread offsets from file=[%s]\n", offset);
		}
		zarn_read_data_general(&mb->offset, NULL, NULL, offset, nelm, 0, 0.0, 1, mb->verbose);
		zarn_check_finite("zarn_parse_predictor", secname, "OFFSET", offset, mb->offset, nelm);
	} else {
		// Without a file the offsets are zeros, so mb->offset has nelm elements either way.
		mb->offset = Calloc(nelm, double);
	}

	const char *fitted = zarn_get_string(ini, secname, "LINK.FITTED.VALUES", NULL);
	if (fitted) {
		zarn_context_key("LINK.FITTED.VALUES", fitted);
	}
	if (fitted) {
		if (mb->verbose) {
			printf("\t\tread link.fitted.values from file=[%s]\n", fitted);
		}
		zarn_read_data_general(&mb->link_fitted_values, NULL, NULL, fitted, nelm, 0, 0.0, 1, mb->verbose);
	}

	mb->predictor_cross_sumzero = cross_sumzero(mb, ini, secname, nelm);

	char *aext = zarn_get_string(ini, secname, "AEXT", NULL);
	if (aext) {
		zarn_context_key("AEXT", aext);
	}
	mb->predictor_Aext_fnm = (aext ? Pronvek_strdup(aext) : NULL);
	mb->predictor_Aext_precision = zarn_get_double(ini, secname, "AEXTPRECISION", 1.0e8);
	if (mb->verbose) {
		printf("\t\tAext=[%s]\n", (aext ? aext : "(null)"));
		printf("\t\tAextPrecision=[%.4g]\n", mb->predictor_Aext_precision);
	}
	// M and AEXT go together: both are given or neither is. The file is not opened here; its name
	// and precision are just stored.
	if (mb->predictor_m > 0 && !aext) {
		zarn_error_general_fmt("%s: section [%s]: M = %d needs the A-matrix extension file AEXT", fn, secname,
				       mb->predictor_m);
	}
	if (mb->predictor_m == 0 && aext) {
		zarn_error_general_fmt("%s: section [%s]: AEXT = [%s] is given, but M = 0", fn, secname, aext);
	}

	zarn_parse_output(mb, ini, sec, &mb->predictor_output);
	return 0;
}

int zarn_parse_linear(zarn_tp *mb, dictionary *ini, int sec)
{
	const char *secname = iniparser_getsecname(ini, sec);
	// The new section takes index k, and mb->nlinear rises to n at the very end, so the count does
	// not cover an entry that is still being filled.
	int k = mb->nlinear, n = k + 1;

	if (mb->verbose) {
		printf("\tzarn_parse_linear...\n");
		printf("\t\tsection[%s]\n", secname);
	}
	mb->linear_tag = Realloc(mb->linear_tag, n, char *);
	mb->linear_dir = Realloc(mb->linear_dir, n, char *);
	mb->linear_covariate = Realloc(mb->linear_covariate, n, double *);
	mb->linear_precision = Realloc(mb->linear_precision, n, double);
	mb->linear_mean = Realloc(mb->linear_mean, n, double);
	mb->linear_compute = Realloc(mb->linear_compute, n, int);
	mb->linear_output = Realloc(mb->linear_output, n, zarn_output_tp *);

	mb->linear_tag[k] = Pronvek_strdup(secname);
	mb->linear_dir[k] = zarn_block_dir(ini, secname, "zarn_parse_linear");
	if (mb->verbose) {
		printf("\t\tdir=[%s]\n", mb->linear_dir[k]);
	}

	const char *covariates = zarn_get_string(ini, secname, "COVARIATES", NULL);
	if (covariates) {
		zarn_context_key("COVARIATES", covariates);
	}
	if (covariates) {
		if (mb->verbose) {
			printf("\t\tfile for covariates=[%s]\n", covariates);
		}
		// Covariates cover the N predictor elements without the M extension, unlike the offsets.
		zarn_read_data_general(&mb->linear_covariate[k], NULL, NULL, covariates, mb->predictor_n, 0, -1.0, 1,
				       mb->verbose);
		zarn_check_finite("zarn_parse_linear", secname, "COVARIATES", covariates, mb->linear_covariate[k],
				  mb->predictor_n);
	} else {
		if (mb->verbose) {
			printf("\t\tfile for covariates=[(NULL)]: set all covariates to 1\n");
		}
		// A constant covariate of 1 makes the effect act as an intercept.
		mb->linear_covariate[k] = Calloc(mb->predictor_n, double);
		for (int i = 0; i < mb->predictor_n; i++) {
			mb->linear_covariate[k][i] = 1.0;
		}
	}

	mb->linear_mean[k] = zarn_get_double(ini, secname, "MEAN", 0.0);
	// The default precision of 0.001 is a prior variance of 1000, or a standard deviation of about
	// 31.6.
	mb->linear_precision[k] = zarn_get_double(ini, secname, "PRECISION", 0.001);
	if (mb->verbose) {
		printf("\t\tprior mean=[%g]\n", mb->linear_mean[k]);
		printf("\t\tprior precision=[%g]\n", mb->linear_precision[k]);
	}

	char *warning = NULL;
	// The text carries the index k, so it is built before the call and freed after it, whether or
	// not it was printed.
	Pronvek_sprintf(&warning, "*** Warning: HYPER_MODE require linear_compute[%1d] = 0\n", k);
	mb->linear_compute[k] = hyper_mode_compute(zarn_get_boolean(ini, secname, "COMPUTE", 1), warning);
	Free(warning);
	if (mb->verbose) {
		printf("\t\tcompute=[%1d]\n", mb->linear_compute[k]);
	}

	zarn_parse_output(mb, ini, sec, &mb->linear_output[k]);
	mb->nlinear = n;
	return 0;
}
