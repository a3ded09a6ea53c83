// Stand-in: the least forms of the section parsers that later modules build,
// so that a model of a predictor, Gaussian data, IID components, fixed
// effects and linear combinations can be built. Each part names what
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
// Stand-in: an FFIELD section of MODEL IID with N nodes and one log precision,
// and no copy links; the latent components replace them.

int zarn_parse_ffield(zarn_tp *mb, dictionary *ini, int sec)
{
	const char *secname = iniparser_getsecname(ini, sec);
	int k = mb->nf, n = k + 1;

	const char *model = zarn_get_string(ini, secname, "MODEL", NULL);
	if (!model || strcasecmp(model, "IID")) {
		zarn_error_field_is_void("zarn_parse_ffield", secname, "model", model ? model : "(null)");
	}
	int nodes = zarn_get_int(ini, secname, "N", -1);
	if (nodes < 1) {
		zarn_error_field_is_void("zarn_parse_ffield", secname, "n", zarn_get_string(ini, secname, "N", (char *) ""));
	}

	mb->f_tag = Realloc(mb->f_tag, n, char *);
	mb->f_dir = Realloc(mb->f_dir, n, char *);
	mb->f_modelname = Realloc(mb->f_modelname, n, char *);
	mb->f_n = Realloc(mb->f_n, n, int);
	mb->f_N = Realloc(mb->f_N, n, int);
	mb->f_Ntotal = Realloc(mb->f_Ntotal, n, int);
	mb->f_prior = Realloc(mb->f_prior, n, zarn_prior_tp *);
	mb->f_fixed = Realloc(mb->f_fixed, n, int *);
	mb->f_theta = Realloc(mb->f_theta, n, double ***);
	mb->f_id = Realloc(mb->f_id, n, int);
	mb->f_ntheta = Realloc(mb->f_ntheta, n, int);
	mb->f_compute = Realloc(mb->f_compute, n, int);
	mb->f_output = Realloc(mb->f_output, n, zarn_output_tp *);

	mb->f_tag[k] = Pronvek_strdup(secname);
	mb->f_dir[k] = block_dir(ini, secname);
	mb->f_modelname[k] = Pronvek_strdup("IID model");
	mb->f_n[k] = mb->f_N[k] = mb->f_Ntotal[k] = nodes;
	mb->f_prior[k] = Calloc(1, zarn_prior_tp);
	mb->f_fixed[k] = Calloc(1, int);
	char *tag = NULL, *utag = NULL;
	Pronvek_sprintf(&tag, "Log precision for %s", secname);
	Pronvek_sprintf(&utag, "Precision for %s", secname);
	mb->f_theta[k] = Calloc(1, double **);
	mb->f_theta[k][0] = log_precision(mb, ini, sec, mb->f_prior[k], mb->f_fixed[k], tag, utag, mb->f_dir[k]);
	Free(tag);
	Free(utag);
	mb->f_id[k] = 1006;			       // IID
	mb->f_ntheta[k] = 1;
	mb->f_compute[k] = 1;
	zarn_parse_output(mb, ini, sec, &mb->f_output[k]);
	mb->nf = n;
	return 0;
}

int zarn_add_copyof(zarn_tp *)
{
	return 0;
}
