// Stand-in: the least forms of the section parsers that later modules build,
// so that a model of Gaussian data and IID components can be built. Each
// part names what replaces it; this file goes when they have all landed.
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
