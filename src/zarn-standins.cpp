// Stand-in: the least forms of the section parsers that later modules build,
// so that a model of a predictor, Gaussian data, fixed effects and linear
// combinations can be built. Each part names what
// replaces it; this file goes when they have all landed.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-model.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The result folder name of a block: DIR, else the tag with blanks as '-'.
static char *block_dir(dictionary *ini, const char *secname)
{
	char *dir = zarn_get_string(ini, secname, "DIR", NULL);
	return zarn_fnmfix(Pronvek_strdup(dir ? dir : secname));
}

// One log precision: INITIAL (default the global initial value), FIXED and
// the prior keys; registered unless fixed. Returns the value slots.
static double **log_precision(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, int *fixed,
			      const char *tag, const char *tag_userscale, const char *dir)
{
	const char *secname = iniparser_getsecname(ini, sec);

	zarn_read_prior(mb, ini, sec, prior, "LOGGAMMA");
	double initial = zarn_get_double(ini, secname, "INITIAL", G.log_prec_initial);
	*fixed = zarn_get_boolean(ini, secname, "FIXED", 0);
	initial = zarn_theta_initial(mb, initial, *fixed, secname, tag);
	double **slots = zarn_theta_slots(initial);
	if (!*fixed) {
		zarn_theta_register(mb, slots, prior->hyperid, tag, tag_userscale, dir, prior->from_theta, prior->to_theta,
				    map_precision, NULL);
	}
	return slots;
}

// ---------------------------------------------------------------------------
// Stand-in: the PREDICTOR and LINEAR sections read N, the log precision and
// the output keys, and DIR, MEAN, PRECISION and the output keys; their own
// parsers replace them.

int zarn_parse_predictor(zarn_tp *mb, dictionary *ini, int sec)
{
	const char *secname = iniparser_getsecname(ini, sec);

	mb->predictor_tag = Pronvek_strdup(secname);
	mb->predictor_dir = block_dir(ini, secname);
	mb->predictor_log_prec = log_precision(mb, ini, sec, &mb->predictor_prior, &mb->predictor_fixed,
					       "Log precision for the linear predictor",
					       "Precision for the linear predictor", mb->predictor_dir);
	mb->predictor_n = zarn_get_int(ini, secname, "N", -1);
	if (mb->predictor_n < 1) {
		zarn_error_field_is_void("zarn_parse_predictor", secname, "n", zarn_get_string(ini, secname, "N", (char *) ""));
	}
	mb->predictor_m = 0;
	mb->predictor_ndata = mb->predictor_n;
	mb->predictor_compute = 1;
	mb->predictor_user_scale = 1;
	mb->offset = Calloc(mb->predictor_n, double);
	zarn_parse_output(mb, ini, sec, &mb->predictor_output);
	return 0;
}

int zarn_parse_linear(zarn_tp *mb, dictionary *ini, int sec)
{
	const char *secname = iniparser_getsecname(ini, sec);
	int k = mb->nlinear, n = k + 1;

	mb->linear_tag = Realloc(mb->linear_tag, n, char *);
	mb->linear_dir = Realloc(mb->linear_dir, n, char *);
	mb->linear_covariate = Realloc(mb->linear_covariate, n, double *);
	mb->linear_precision = Realloc(mb->linear_precision, n, double);
	mb->linear_mean = Realloc(mb->linear_mean, n, double);
	mb->linear_compute = Realloc(mb->linear_compute, n, int);
	mb->linear_output = Realloc(mb->linear_output, n, zarn_output_tp *);

	mb->linear_tag[k] = Pronvek_strdup(secname);
	mb->linear_dir[k] = block_dir(ini, secname);
	mb->linear_covariate[k] = Calloc(mb->predictor_n, double);
	for (int i = 0; i < mb->predictor_n; i++) {
		mb->linear_covariate[k][i] = 1.0;
	}
	mb->linear_mean[k] = zarn_get_double(ini, secname, "MEAN", 0.0);
	mb->linear_precision[k] = zarn_get_double(ini, secname, "PRECISION", 0.001);
	mb->linear_compute[k] = 1;
	zarn_parse_output(mb, ini, sec, &mb->linear_output[k]);
	mb->nlinear = n;
	return 0;
}

// ---------------------------------------------------------------------------
// Stand-in: a LINCOMB section records its name, DIR, FILENAME, FILE.OFFSET,
// LINCOMB.ORDER, PRECISION and output keys but reads no file; the LINCOMB
// parser replaces it.

int zarn_parse_lincomb(zarn_tp *mb, dictionary *ini, int sec)
{
	const char *secname = iniparser_getsecname(ini, sec);
	int k = mb->nlc, n = k + 1;

	mb->lc_tag = Realloc(mb->lc_tag, n, char *);
	mb->lc_dir = Realloc(mb->lc_dir, n, char *);
	mb->lc_order = Realloc(mb->lc_order, n, double);
	mb->lc_prec = Realloc(mb->lc_prec, n, double);
	mb->lc_output = Realloc(mb->lc_output, n, zarn_output_tp *);
	mb->lc_lc = Realloc(mb->lc_lc, n, Pronvek_lc_tp *);

	mb->lc_tag[k] = Pronvek_strdup(secname);
	mb->lc_dir[k] = block_dir(ini, secname);
	if (!zarn_get_string(ini, secname, "FILENAME", NULL)) {
		zarn_error_missing_required_field("zarn_parse_lincomb", secname, "filename");
	}
	zarn_get_double(ini, secname, "FILE.OFFSET", 0.0);
	mb->lc_order[k] = zarn_get_double(ini, secname, "LINCOMB.ORDER", -1.0);
	mb->lc_prec[k] = zarn_get_double(ini, secname, "PRECISION", 1.0e9);
	mb->lc_lc[k] = NULL;
	zarn_parse_output(mb, ini, sec, &mb->lc_output[k]);
	mb->nlc = n;
	return 0;
}

// ---------------------------------------------------------------------------
// Stand-in: a DATA section of the Gaussian family with the identity link, its
// data file of rows (index, weight, y) and one log precision; the likelihood
// families and the data-file readers replace it.

static double link_identity_standin(double x, int, void *, double *)
{
	return x;
}

// log N(y; x + offset, 1 / (w tau)) and its distribution function (m < 0).
static int loglikelihood_gaussian_standin(double *logll, double *x, int m, int idx, double *, void *arg)
{
	if (m == 0) {
		return 0;
	}
	zarn_data_section_tp *ds = (zarn_data_section_tp *) arg;
	double prec = exp(ds->log_prec[Pronvek_thread_id][0]) * ds->gaussian_weight[idx];
	double mu0 = (ds->offset ? ds->offset[idx] : 0.0);
	for (int i = 0; i < abs(m); i++) {
		double r = ds->y[idx] - (x[i] + mu0);
		logll[i] = (m > 0 ? -0.91893853320467274178 + 0.5 * log(prec) - 0.5 * prec * r * r
			    : 0.5 * erfc(-r * sqrt(prec / 2.0)));
	}
	return 0;
}

int zarn_parse_data(zarn_tp *mb, dictionary *ini, int sec)
{
	const char *secname = iniparser_getsecname(ini, sec);
	int ndata = mb->predictor_ndata;

	mb->data_sections = Realloc(mb->data_sections, mb->nds + 1, zarn_data_section_tp);
	zarn_data_section_tp *ds = &mb->data_sections[mb->nds];
	memset(ds, 0, sizeof(zarn_data_section_tp));

	const char *lik = zarn_get_string(ini, secname, "LIKELIHOOD", NULL);
	if (!lik || (strcasecmp(lik, "GAUSSIAN") && strcasecmp(lik, "NORMAL"))) {
		zarn_error_field_is_void("zarn_parse_data", secname, "likelihood", lik ? lik : "(null)");
	}
	ds->data_id = 1;
	ds->loglikelihood = loglikelihood_gaussian_standin;
	ds->predictor_invlinkfunc = link_identity_standin;

	const char *fnm = zarn_get_string(ini, secname, "FILENAME", NULL);
	if (!fnm) {
		zarn_error_missing_required_field("zarn_parse_data", secname, "filename");
	}
	ds->data_file = Pronvek_strdup(fnm);
	std::vector<double> v;
	FILE *fp = fopen(fnm, "r");
	if (!fp) {
		zarn_error_general_fmt("zarn_parse_data: section [%s]: fail to open file [%s]", secname, fnm);
	}
	double x;
	while (fscanf(fp, "%lf", &x) == 1) {
		v.push_back(x);
	}
	fclose(fp);
	if (v.size() % 3) {
		zarn_error_file_numelm("zarn_parse_data", fnm, (int) v.size(), 3);
	}
	ds->nrows = (int) v.size() / 3;
	ds->y = Calloc(ndata, double);
	ds->d = Calloc(ndata, double);
	ds->gaussian_weight = Calloc(ndata, double);
	for (int r = 0; r < ds->nrows; r++) {
		double index = v[3 * r];
		if (!(index >= 0.0 && index < ndata)) {
			zarn_error_file_error("zarn_parse_data", fnm, (int) v.size(), 3 * r, index);
		}
		int i = (int) index;
		ds->gaussian_weight[i] = v[3 * r + 1];
		ds->y[i] = v[3 * r + 2];
		ds->d[i] = 1.0;
	}

	char *dir = NULL;
	Pronvek_sprintf(&dir, "%s-parameter", secname);
	ds->log_prec = log_precision(mb, ini, sec, &ds->prior, &ds->fixed,
				     "Log precision for the Gaussian observations",
				     "Precision for the Gaussian observations", zarn_fnmfix(dir));
	Free(dir);
	ds->data_ntheta = (ds->fixed ? 0 : 1);
	mb->nds++;
	return 0;
}
