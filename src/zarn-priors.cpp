// The prior reader: turns the prior keys of a model-file section (name,
// parameters, the two stored texts and the hyperid) into a prior record, with
// the table of prior names, their densities and default parameters, and the
// key-set wrappers of the plain, numbered, MIX., LINK. and GROUP. keys.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "error-handler.h"
#include "lapack-interface.h"
#include "zarn-model.h"
#include "zarn-priors.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char *FN = "zarn_read_prior_generic";

// How a name's parameters are read.
typedef enum {
	READ_FIXED,			       // npar values, defaulted when absent or all NA
	READ_NONE,			       // no parameters
	READ_MVNORM,			       // n, n means and an n x n precision
	READ_PCSPDEGA,			       // exactly 4 values
	READ_WISHART,			       // d (d + 1) / 2 + 1 values
	READ_PCAR,			       // lambda (defaulted as READ_FIXED), then p = -1
	READ_REFAR,			       // p = -1; the string is ignored
	READ_USER			       // "EXPRESSION:" or "TABLE:" and a text, stored
} read_kind_tp;

// The verbose line of the parameters.
typedef enum {
	SHOW_NOTHING,
	SHOW_COMMA,			       // [a, b]
	SHOW_BLANK,			       // [a b]
	SHOW_EMPTY,			       // []
	SHOW_NULL,			       // [NULL]
	SHOW_ONE			       // [a]
} show_tp;

typedef struct {
	const char *name;		       // compared without regard to case; a prefix for READ_USER
	int id;
	zarn_prior_func_tp *priorfunc;
	read_kind_tp kind;
	int npar;			       // READ_FIXED, READ_PCAR: the values read; READ_WISHART: d
	double def[2];			       // defaults of READ_FIXED and READ_PCAR
	show_tp show;
	int rule;			       // ZARN_NUMBER_* that every parameter read must meet
} prior_name_tp;

// In comparison order.
static const prior_name_tp prior_names[] = {
	{"LOGGAMMA", P_LOGGAMMA, priorfunc_loggamma, READ_FIXED, 2, {1.0, 5.0e-05}, SHOW_COMMA, ZARN_NUMBER_POSITIVE},
	{"LOGGAMMA-ALPHA", P_LOGGAMMA, priorfunc_loggamma, READ_FIXED, 2, {25.0, 25.0}, SHOW_COMMA, ZARN_NUMBER_POSITIVE},
	{"GAUSSIAN", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {0.0, 0.001}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"NORMAL", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {0.0, 0.001}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"GAUSSIAN-1", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {1.0, 1.0}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"NORMAL-1", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {1.0, 1.0}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"GAUSSIAN-a", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {0.0, 6.25}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"NORMAL-a", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {0.0, 6.25}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"GAUSSIAN-std", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {0.0, 1.0}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"NORMAL-std", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {0.0, 1.0}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"GAUSSIAN-rho", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {0.0, 0.2}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"NORMAL-rho", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {0.0, 0.2}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"GAUSSIAN-group", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {0.0, 0.2}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"NORMAL-group", P_GAUSSIAN, priorfunc_gaussian, READ_FIXED, 2, {0.0, 0.2}, SHOW_COMMA, ZARN_NUMBER_FINITE},
	{"MVNORM", P_MVNORM, priorfunc_mvnorm, READ_MVNORM, 0, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"MVGAUSSIAN", P_MVNORM, priorfunc_mvnorm, READ_MVNORM, 0, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"PCSPDEGA", P_PCSPDEGA, priorfunc_pc_spde_ga, READ_PCSPDEGA, 4, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"MINUSLOGSQRTRUNCNORMAL", P_MINUSLOGSQRTRUNCNORMAL, priorfunc_minuslogsqrtruncnormal, READ_FIXED, 2, {0.0, 0.001}, SHOW_BLANK, ZARN_NUMBER_FINITE},
	{"MINUSLOGSQRTRUNCGAUSSIAN", P_MINUSLOGSQRTRUNCNORMAL, priorfunc_minuslogsqrtruncnormal, READ_FIXED, 2, {0.0, 0.001}, SHOW_BLANK, ZARN_NUMBER_FINITE},
	{"LOGTNORMAL", P_MINUSLOGSQRTRUNCNORMAL, priorfunc_minuslogsqrtruncnormal, READ_FIXED, 2, {0.0, 0.001}, SHOW_BLANK, ZARN_NUMBER_FINITE},
	{"LOGTGAUSSIAN", P_MINUSLOGSQRTRUNCNORMAL, priorfunc_minuslogsqrtruncnormal, READ_FIXED, 2, {0.0, 0.001}, SHOW_BLANK, ZARN_NUMBER_FINITE},
	{"FLAT", P_FLAT, priorfunc_flat, READ_NONE, 0, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"UNIFORM", P_FLAT, priorfunc_flat, READ_NONE, 0, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"INVALID", P_INVALID, priorfunc_invalid, READ_NONE, 0, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"WISHART1D", P_WISHART1D, priorfunc_wishart1d, READ_WISHART, 1, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"WISHART2D", P_WISHART2D, priorfunc_wishart2d, READ_WISHART, 2, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"WISHART3D", P_WISHART3D, priorfunc_wishart3d, READ_WISHART, 3, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"WISHART4D", P_WISHART4D, priorfunc_wishart4d, READ_WISHART, 4, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"WISHART5D", P_WISHART5D, priorfunc_wishart5d, READ_WISHART, 5, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"LOGFLAT", P_LOGFLAT, priorfunc_logflat, READ_NONE, 0, {0, 0}, SHOW_EMPTY, ZARN_NUMBER_FINITE},
	{"LOGIFLAT", P_LOGIFLAT, priorfunc_logiflat, READ_NONE, 0, {0, 0}, SHOW_EMPTY, ZARN_NUMBER_FINITE},
	{"NONE", P_NONE, NULL, READ_NONE, 0, {0, 0}, SHOW_EMPTY, ZARN_NUMBER_FINITE},
	{"BETACORRELATION", P_BETACORRELATION, priorfunc_betacorrelation, READ_FIXED, 2, {5.0, 5.0}, SHOW_BLANK, ZARN_NUMBER_FINITE},
	{"LOGITBETA", P_LOGITBETA, priorfunc_betacorrelation, READ_FIXED, 2, {1.0, 1.0}, SHOW_BLANK, ZARN_NUMBER_FINITE},
	{"PCPREC", P_PCPREC, priorfunc_pc_prec, READ_FIXED, 2, {0.1, 0.001}, SHOW_BLANK, ZARN_NUMBER_FINITE},
	{"PCDOF", P_PCDOF, priorfunc_pc_dof, READ_FIXED, 2, {10.0, 0.5}, SHOW_BLANK, ZARN_NUMBER_FINITE},
	{"PCCOR0", P_PCCOR0, priorfunc_pc_cor0, READ_FIXED, 2, {0.5, 0.5}, SHOW_BLANK, ZARN_NUMBER_FINITE},
	// (0.5, 0.5) would fail the density's condition alpha > sqrt((1 - u)/2): default to a usable prior.
	{"PCCOR1", P_PCCOR1, priorfunc_pc_cor1, READ_FIXED, 2, {0.5, 0.75}, SHOW_BLANK, ZARN_NUMBER_FINITE},
	{"PCAR", P_PCAR, priorfunc_pc_ar, READ_PCAR, 1, {1.0, 0}, SHOW_ONE, ZARN_NUMBER_FINITE},
	{"REFAR", P_REFAR, priorfunc_ref_ar, READ_REFAR, 0, {0, 0}, SHOW_NULL, ZARN_NUMBER_FINITE},
	{"EXPRESSION:", P_EXPRESSION, NULL, READ_USER, 0, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"TABLE:", P_TABLE, NULL, READ_USER, 0, {0, 0}, SHOW_NOTHING, ZARN_NUMBER_FINITE},
	{"JEFFREYSTDF", P_JEFFREYSTDF, priorfunc_jeffreys_df_student_t, READ_NONE, 0, {0, 0}, SHOW_NULL, ZARN_NUMBER_FINITE},
};

const char *zarn_prior_name(int k)
{
	return (k >= 0 && k < (int) (sizeof(prior_names) / sizeof(prior_names[0])) ? prior_names[k].name : NULL);
}

static const char *text_or_null(const char *s)
{
	return (s ? s : "(null)");
}

// A copy of s, or NULL.
static char *copy(const char *s)
{
	return (s ? Pronvek_strdup(s) : NULL);
}

// The value of "secname|key" in the dictionary, or def.
static char *get_key(dictionary *ini, const char *secname, const char *key, char *def)
{
	char *entry = zarn_string_join(secname, key);
	char *value = iniparser_getstring(ini, entry, def);
	Free(entry);
	return value;
}

static int get_int_key(dictionary *ini, const char *secname, const char *key, int def)
{
	char *entry = zarn_string_join(secname, key);
	int value = iniparser_getint(ini, entry, def);
	Free(entry);
	return value;
}

// The table entry that name matches, or NULL.
static const prior_name_tp *find_prior_name(const char *name)
{
	for (const prior_name_tp &p : prior_names) {
		if (p.kind == READ_USER ? !strncasecmp(name, p.name, strlen(p.name)) : !strcasecmp(name, p.name)) {
			return &p;
		}
	}
	return NULL;
}

// Ends the run for parameters of the wrong form.
[[noreturn]] static void bad_parameters(const char *secname, const char *key, const char *what)
{
	std::string msg = std::string(FN) + ": section [" + secname + "]: field [" + key + "]: " + what;
	zarn_error_general(msg.c_str());
}

// The npar values of a fixed-count prior: the defaults when the string is
// absent or holds exactly npar NA tokens, else the first npar numbers.
static double *read_fixed(const char *secname, const char *key, const char *param, int npar, const double *def)
{
	double *x = Calloc(npar, double);
	if (!param || zarn_is_NAs(npar, param) == 0) {
		memcpy(x, def, (size_t) npar * sizeof(double));
	} else if (zarn_sread_doubles(x, npar, param) != 0) {
		zarn_error_field_is_void(FN, secname, key, param);
	}
	return x;
}

// (n, means, precision): n found from the count r = n (n + 1); the precision
// must be positive definite.
static double *read_mvnorm(int verbose, const char *secname, const char *prior_tag, const char *key, const char *param)
{
	double *values = NULL;
	int r = 0;
	zarn_sread_doubles_q(&values, &r, param);
	if (verbose) {
		for (int i = 0; i < r; i++) {
			printf("\t\t%s->%s[%1d]=[%g]\n", prior_tag, key, i, values[i]);
		}
	}

	int n = 0;
	while (n * (n + 1) != r) {
		n++;
		if (n * (n + 1) > r) {
			zarn_error_general("nparam does not match with any dimension of the mvnorm");
		}
	}

	double *x = Calloc(r + 1, double);
	x[0] = n;
	if (r) {
		memcpy(x + 1, values, (size_t) r * sizeof(double));
	}
	Free(values);

	if (n > 0) {
		double *chol = NULL;
		if (Pronvek_comp_chol_general(&chol, x + 1 + n, n, NULL, Pronvek_ERR_NOT_POSDEF) != Pronvek_SUCCESS) {
			bad_parameters(secname, key, "the MVNORM precision matrix is not positive definite");
		}
		Free(chol);
	}
	return x;
}

// Every number of the string; their count must be count.
static double *read_counted(const char *secname, const char *key, const char *param, int count, const char *prior_name)
{
	double *x = NULL;
	int r = 0;
	zarn_sread_doubles_q(&x, &r, param);
	if (r != count) {
		char *what = NULL;
		Pronvek_sprintf(&what, "prior %s needs %1d parameters, but %1d are given", prior_name, count, r);
		bad_parameters(secname, key, what);
	}
	return x;
}

int zarn_read_prior_generic(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *prior_tag,
			    const char *param_tag, const char *from_theta, const char *to_theta, const char *hyperid,
			    const char *default_prior)
{
	const int verbose = (mb && mb->verbose);
	const char *secname = iniparser_getsecname(ini, sec);
	char *name = copy(get_key(ini, secname, prior_tag, (char *) default_prior));
	if (!name) {
		zarn_error_field_is_void(FN, secname, prior_tag, "(null)");
	}
	prior->name = name;
	prior->priorfunc = NULL;
	prior->expression = NULL;
	prior->parameters = NULL;

	if (verbose) {
		std::string shown(name);
		size_t at = shown.rfind('-');
		if (at != std::string::npos) {
			shown.resize(at);
		}
		at = shown.rfind(':');
		if (at != std::string::npos) {
			shown.resize(at);
		}
		printf("\t\t%s->name=[%s]\n", prior_tag, shown.c_str());
	}

	prior->hyperid = zarn_create_hyperid(get_int_key(ini, secname, hyperid, 0), secname);
	prior->from_theta = copy(get_key(ini, secname, from_theta, NULL));
	prior->to_theta = copy(get_key(ini, secname, to_theta, NULL));
	if (verbose) {
		printf("\t\thyperid=[%s]\n", prior->hyperid);
		printf("\t\t%s->from_theta=[%s]\n", prior_tag, text_or_null(prior->from_theta));
		printf("\t\t%s->to_theta = [%s]\n", prior_tag, text_or_null(prior->to_theta));
	}

	// All five keys are read, and so marked as used, whatever the name.
	char *param = copy(get_key(ini, secname, param_tag, NULL));

	const prior_name_tp *p = find_prior_name(name);
	if (!p) {
		std::vector<const char *> names;
		for (const prior_name_tp &q : prior_names) {
			names.push_back(q.name);
		}
		zarn_context_key(prior_tag, NULL);
		zarn_context_names("priors", names.data(), (int) names.size());
		zarn_error_field_is_void(FN, secname, prior_tag, name);
	}
	prior->id = p->id;
	prior->priorfunc = p->priorfunc;

	double *x = NULL;
	switch (p->kind) {
	case READ_FIXED:
		x = read_fixed(secname, param_tag, param, p->npar, p->def);
		break;
	case READ_NONE:
		break;
	case READ_MVNORM:
		x = read_mvnorm(verbose, secname, prior_tag, param_tag, param);
		break;
	case READ_PCSPDEGA:
		x = read_counted(secname, param_tag, param, p->npar, p->name);
		if (verbose) {
			for (int i = 0; i < p->npar; i++) {
				printf("\t\t%s->%s[%1d]=[%g]\n", prior_tag, param_tag, i, x[i]);
			}
		}
		break;
	case READ_WISHART: {
		int count = zarn_iid_wishart_nparam(p->npar) + 1;
		x = read_counted(secname, param_tag, param, count, p->name);
		if (verbose) {
			for (int i = 0; i < count; i++) {
				printf("\t\t%s->%s prior_parameter[%1d] = %g\n", prior_tag, param_tag, i, x[i]);
			}
		}
		// The Wishart density of dimension d needs r >= d + 1.
		if (p->npar >= 2 && !(x[0] >= p->npar + 1.0)) {
			zarn_error_general_fmt("%s: section [%s]: %s needs r >= %1d degrees of freedom, not %g", FN, secname,
					       p->name, p->npar + 1, x[0]);
		}
		break;
	}
	case READ_PCAR: {
		double *lambda = read_fixed(secname, param_tag, param, 1, p->def);
		x = Calloc(2, double);
		x[0] = lambda[0];
		x[1] = -1.0;		       // the order p, set by the autoregressive model
		Free(lambda);
		break;
	}
	case READ_REFAR:
		x = Calloc(1, double);
		x[0] = -1.0;		       // the order p, set by the autoregressive model
		break;
	case READ_USER:
		prior->expression = copy(name);
		name[strlen(p->name) - 1] = '\0';
		if (verbose) {
			printf("\t\t%s->%s=[%s]\n", prior_tag, name, prior->expression);
		}
		break;
	}
	// The parameters read from the model file; the order slot of PCAR and
	// REFAR is not one of them.
	int nread = (p->kind == READ_FIXED || p->kind == READ_PCSPDEGA || p->kind == READ_PCAR ? p->npar
		     : p->kind == READ_WISHART ? zarn_iid_wishart_nparam(p->npar) + 1
		     : p->kind == READ_MVNORM ? (int) x[0] * ((int) x[0] + 1) + 1 : 0);
	for (int i = 0; i < nread; i++) {
		if (!zarn_number_ok(x[i], p->rule)) {
			zarn_context_key(param_tag, NULL);
			zarn_error_general_fmt("%s: section [%s]: field [%s]: parameter %1d of prior %s is [%g], not %s", FN,
					       secname, param_tag, i + 1, p->name, x[i], zarn_number_rule_text(p->rule));
		}
	}
	prior->parameters = x;

	if (verbose) {
		switch (p->show) {
		case SHOW_COMMA:
			printf("\t\t%s->%s=[%g, %g]\n", prior_tag, param_tag, x[0], x[1]);
			break;
		case SHOW_BLANK:
			printf("\t\t%s->%s=[%g %g]\n", prior_tag, param_tag, x[0], x[1]);
			break;
		case SHOW_EMPTY:
			printf("\t\t%s->%s=[]\n", prior_tag, param_tag);
			break;
		case SHOW_NULL:
			printf("\t\t%s->%s=[NULL]\n", prior_tag, param_tag);
			break;
		case SHOW_ONE:
			printf("\t\t%s->%s=[%g]\n", prior_tag, param_tag, x[0]);
			break;
		case SHOW_NOTHING:
			break;
		}
	}

	Free(param);
	return 0;
}

char *zarn_create_hyperid(int id, const char *secname)
{
	char *s = NULL;
	Pronvek_sprintf(&s, "%1d|%s", id, (secname ? secname : ""));
	return s;
}

// The five keys prefix "PRIOR", prefix "PARAMETERS", prefix "FROM.THETA",
// prefix "TO.THETA" and hyper_prefix "HYPERID", each followed by k when k >= 0.
static int read_keyset(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior,
		       const char *prefix, const char *hyper_prefix, int k)
{
	std::string num = (k >= 0 ? std::to_string(k) : std::string());
	std::string pre(prefix);
	std::string prior_tag = pre + "PRIOR" + num, param_tag = pre + "PARAMETERS" + num;
	std::string from_theta = pre + "FROM.THETA" + num, to_theta = pre + "TO.THETA" + num;
	std::string hyperid = std::string(hyper_prefix) + "HYPERID" + num;

	return zarn_read_prior_generic(mb, ini, sec, prior, prior_tag.c_str(), param_tag.c_str(), from_theta.c_str(),
				       to_theta.c_str(), hyperid.c_str(), default_prior);
}

int zarn_read_priorN(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior, int k)
{
	return read_keyset(mb, ini, sec, prior, default_prior, "", "", k);
}

#define ZARN_PRIOR_KEYSET(fn, prefix, hyper_prefix, k) \
	int fn(zarn_tp *mb, dictionary *ini, int sec, zarn_prior_tp *prior, const char *default_prior) \
	{ \
		return read_keyset(mb, ini, sec, prior, default_prior, prefix, hyper_prefix, k); \
	}

ZARN_PRIOR_KEYSET(zarn_read_prior, "", "", -1)
ZARN_PRIOR_KEYSET(zarn_read_prior0, "", "", 0)
ZARN_PRIOR_KEYSET(zarn_read_prior1, "", "", 1)
ZARN_PRIOR_KEYSET(zarn_read_prior2, "", "", 2)
ZARN_PRIOR_KEYSET(zarn_read_prior3, "", "", 3)
ZARN_PRIOR_KEYSET(zarn_read_prior4, "", "", 4)
ZARN_PRIOR_KEYSET(zarn_read_prior5, "", "", 5)
ZARN_PRIOR_KEYSET(zarn_read_prior6, "", "", 6)
ZARN_PRIOR_KEYSET(zarn_read_prior7, "", "", 7)
ZARN_PRIOR_KEYSET(zarn_read_prior8, "", "", 8)
ZARN_PRIOR_KEYSET(zarn_read_prior9, "", "", 9)
ZARN_PRIOR_KEYSET(zarn_read_prior10, "", "", 10)
ZARN_PRIOR_KEYSET(zarn_read_prior_mix, "MIX.", "", -1)
ZARN_PRIOR_KEYSET(zarn_read_prior_link, "LINK.", "", -1)
ZARN_PRIOR_KEYSET(zarn_read_prior_link0, "LINK.", "", 0)
ZARN_PRIOR_KEYSET(zarn_read_prior_link1, "LINK.", "", 1)
ZARN_PRIOR_KEYSET(zarn_read_prior_link2, "LINK.", "", 2)
ZARN_PRIOR_KEYSET(zarn_read_prior_group, "GROUP.", "GROUP.", -1)
ZARN_PRIOR_KEYSET(zarn_read_prior_group0, "GROUP.", "GROUP.", 0)
ZARN_PRIOR_KEYSET(zarn_read_prior_group1, "GROUP.", "GROUP.", 1)
ZARN_PRIOR_KEYSET(zarn_read_prior_group2, "GROUP.", "GROUP.", 2)
ZARN_PRIOR_KEYSET(zarn_read_prior_group3, "GROUP.", "GROUP.", 3)
ZARN_PRIOR_KEYSET(zarn_read_prior_group4, "GROUP.", "GROUP.", 4)
ZARN_PRIOR_KEYSET(zarn_read_prior_group5, "GROUP.", "GROUP.", 5)
ZARN_PRIOR_KEYSET(zarn_read_prior_group6, "GROUP.", "GROUP.", 6)
ZARN_PRIOR_KEYSET(zarn_read_prior_group7, "GROUP.", "GROUP.", 7)
ZARN_PRIOR_KEYSET(zarn_read_prior_group8, "GROUP.", "GROUP.", 8)
ZARN_PRIOR_KEYSET(zarn_read_prior_group9, "GROUP.", "GROUP.", 9)
ZARN_PRIOR_KEYSET(zarn_read_prior_group10, "GROUP.", "GROUP.", 10)
