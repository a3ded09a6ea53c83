// The output settings of a result block and the PROBLEM section: the run's
// name, thread strategy and sparse solver, the results folder made from the
// DIR template (the first free number) and the global output settings.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "error-handler.h"
#include "openmp.h"
#include "sparse-interface.h"
#include "zarn-model.h"

// Reads the settings of the PROBLEM section and of single result blocks from the ini dictionary.
// Parsing the problem section fills mb, picks the solver through the global Pronvek_smtp, and ends
// by parsing the same section as an output block into mb->output. That pointer carries the state
// between calls: while it is NULL a block starts from built-in defaults, afterwards from a copy of
// mb->output. The problem section therefore has to come before the blocks that inherit from it.
// Folder templates pass through one function that both checks and expands them, so a bad template
// shows up before a folder is made.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A new copy of n doubles, NULL when n is 0.
static double *copy_doubles(const double *x, int n)
{
	if (n <= 0 || !x) {
		return NULL;
	}
	double *y = Calloc(n, double);
	memcpy(y, x, (size_t) n * sizeof(double));
	return y;
}

int zarn_parse_output(zarn_tp *mb, dictionary *ini, int sec, zarn_output_tp **out)
{
	const char *secname = iniparser_getsecname(ini, sec);
	// Taken before *out is written, because the caller may pass &mb->output itself as out.
	int global = (mb->output == NULL);
	zarn_output_tp *o = Calloc(1, zarn_output_tp);

	if (!global) {
		*o = *mb->output;
		// The struct assignment copied only the pointers. Without arrays of its own, a block with
		// a QUANTILES or CDF key would free the lists that mb->output still uses.
		o->quantiles = copy_doubles(mb->output->quantiles, mb->output->nquantiles);
		o->cdf = copy_doubles(mb->output->cdf, mb->output->ncdf);
	} else {
		o->summary = 1;
		o->return_marginals = 1;
		o->hyperparameters = 1;
		o->kld = 1;
		o->mode = 1;
	}

	const struct {
		const char *key;
		int *field;
	} flags[] = {
		{"CPO", &o->cpo}, {"PO", &o->po}, {"DIC", &o->dic}, {"SUMMARY", &o->summary},
		{"RETURN.MARGINALS", &o->return_marginals}, {"HYPERPARAMETERS", &o->hyperparameters},
		{"MODE", &o->mode}, {"KLD", &o->kld}, {"MLIK", &o->mlik}, {"Q", &o->q}, {"GRAPH", &o->graph},
		{"CONFIG", &o->config}, {"GDENSITY", &o->gdensity},
	};
	// The current field value is the fallback, so a missing key keeps the inherited or built-in
	// setting.
	for (const auto &f : flags) {
		*f.field = zarn_get_boolean(ini, secname, f.key, *f.field);
	}
	const char *quantiles = zarn_get_string(ini, secname, "QUANTILES", NULL);

	// Runs after the flags are read, so in this mode it overrides what the section asked for.
	if (G.mode == ZARN_MODE_HYPER) {
		o->cpo = 0;
		o->po = 0;
		o->dic = 0;
		o->mlik = 1;
		if (!o->hyperparameters) {
			fprintf(stderr, "*** Warning: HYPER_MODE require (*out)->hyperparameters = 1\n");
		}
		o->hyperparameters = 1;
	}

	if (quantiles) {
		Free(o->quantiles);
		zarn_sread_doubles_q(&o->quantiles, &o->nquantiles, quantiles);
		int ok = (o->nquantiles > 0);
		// One value outside the open interval rejects the whole list: 0.025 passes, while 0 and 1
		// do not. An empty list is rejected too.
		for (int i = 0; i < o->nquantiles; i++) {
			ok = ok && (o->quantiles[i] > 0.0 && o->quantiles[i] < 1.0);
		}
		if (!ok) {
			zarn_error_field_is_void("zarn_parse_output", secname, "quantiles", quantiles);
		}
	}
	const char *cdf = zarn_get_string(ini, secname, "CDF", NULL);
	if (cdf) {
		Free(o->cdf);
		zarn_sread_doubles_q(&o->cdf, &o->ncdf, cdf);
		// Unlike quantiles, the cdf points may be any numbers; only an empty list is an error.
		if (o->ncdf == 0) {
			zarn_error_field_is_void("zarn_parse_output", secname, "cdf", cdf);
		}
	}

	if (mb->verbose) {
		printf("\t\toutput:\n");
		if (global) {
			printf("\t\t\tcpo=[%1d]\n\t\t\tpo=[%1d]\n\t\t\tdic=[%1d]\n\t\t\tkld=[%1d]\n\t\t\tmlik=[%1d]\n", o->cpo,
			       o->po, o->dic, o->kld, o->mlik);
			printf("\t\t\tq=[%1d]\n\t\t\tgraph=[%1d]\n\t\t\tgdensity=[%1d]\n\t\t\thyperparameters=[%1d]\n", o->q,
			       o->graph, o->gdensity, o->hyperparameters);
		}
		printf("\t\t\tsummary=[%1d]\n\t\t\treturn.marginals=[%1d]\n", o->summary, o->return_marginals);
		printf("\t\t\tnquantiles=[%1d]  [", o->nquantiles);
		for (int i = 0; i < o->nquantiles; i++) {
			printf(" %g", o->quantiles[i]);
		}
		printf(" ]\n\t\t\tncdf=[%1d]  [", o->ncdf);
		for (int i = 0; i < o->ncdf; i++) {
			printf(" %g", o->cdf[i]);
		}
		printf(" ]\n");
	}

	*out = o;
	return 0;
}

// Expands tmpl for number k, so "run-%03d" with k = 7 gives "run-007". Returns NULL for a NULL
// template, a second conversion, or one that is not d or i. A template without a conversion is
// valid and gives the same name for each k. The caller frees the result.
char *zarn_dir_name(const char *tmpl, int k)
{
	if (!tmpl) {
		return NULL;
	}

	// The one integer conversion is rebuilt from its checked parts, so the
	// template itself never reaches printf.
	std::string name;
	int conversions = 0;
	for (const char *p = tmpl; *p;) {
		if (*p != '%') {
			name += *p++;
			continue;
		}
		p++;
		if (*p == '%') {
			name += '%';
			p++;
			continue;
		}
		std::string conv = "%";
		// strchr also matches the terminating zero, so the test of *p is what stops the loop at
		// the end of the template.
		while (*p && strchr("-+ 0", *p)) {
			conv += *p++;
		}
		// Width and precision may have three digits each; a fourth returns NULL. The expanded
		// number thus stays near 1000 characters at most and fits buf.
		for (int nd = 0; isdigit((unsigned char) *p); nd++) {
			if (nd == 3) {
				return NULL;
			}
			conv += *p++;
		}
		if (*p == '.') {
			conv += *p++;
			for (int nd = 0; isdigit((unsigned char) *p); nd++) {
				if (nd == 3) {
					return NULL;
				}
				conv += *p++;
			}
		}
		// A lone % at the end of the template also lands here, since *p is then the terminating
		// zero.
		if ((*p != 'd' && *p != 'i') || ++conversions > 1) {
			return NULL;
		}
		p++;
		conv += 'd';
		char buf[2048];
		snprintf(buf, sizeof(buf), conv.c_str(), k);
		name += buf;
	}
	char *s = Pronvek_strdup(name.c_str());
	return zarn_fnmfix(s);
}

// Makes the results folder: the first number k whose folder can be made.
static char *make_results_dir(zarn_tp *mb, const char *tmpl)
{
	// Two different numbers reveal whether the template uses k at all. Both results go straight to
	// strcmp, so tmpl must already have been accepted by zarn_dir_name.
	char *n0 = zarn_dir_name(tmpl, 0), *n99 = zarn_dir_name(tmpl, 99);
	int numbered = strcmp(n0, n99) != 0;
	Free(n0);
	Free(n99);

	// Any failure moves a numbered template on to the next k: if results-0 and results-1 exist,
	// results-2 is made. The last number tried is 9998.
	for (int k = 0; k < 9999; k++) {
		char *name = zarn_dir_name(tmpl, k);
		if (zarn_mkdir(name) == 0) {
			if (mb->verbose) {
				printf("\tstore results in directory=[%s]\n", name);
			}
			return name;
		}
		// Read before the printing below, which may change errno.
		const char *why = strerror(errno);
		if (mb->verbose) {
			printf("\t\tfail to create directory [%s]: %s\n", name, why);
		}
		// Without a number each further try would repeat the same name, so the first failure ends
		// the run.
		if (!numbered) {
			fprintf(stderr, "\n\t\tFail to create directory [%s]: %s\n", name, why);
			fprintf(stderr, "\t\tmb->dir=[%s] does not accept integer arguments. Cannot proceed.\n\n", tmpl);
			exit(EXIT_FAILURE);
		}
		Free(name);
	}
	zarn_error_general("Fail to create directory. I give up.");
}

int zarn_parse_problem(zarn_tp *mb, dictionary *ini, int sec, int make_dir)
{
	const char *fn = "zarn_parse_problem";
	const char *secname = iniparser_getsecname(ini, sec);

	if (mb->verbose) {
		printf("\t%s...\n", fn);
	}
	mb->name = Pronvek_strdup(zarn_get_string(ini, secname, "NAME", (char *) secname));
	if (mb->verbose) {
		printf("\t\tname=[%s]\n", mb->name);
	}

	const char *strategy = zarn_get_string(ini, secname, "OPENMP.STRATEGY", (char *) "DEFAULT");
	if (mb->verbose) {
		printf("\t\topenmp.strategy=[%s]\n", strategy);
	}
	static const struct {
		const char *name;
		int id;
	} strategies[] = {
		{"DEFAULT", Pronvek_OPENMP_STRATEGY_DEFAULT}, {"SMALL", Pronvek_OPENMP_STRATEGY_SMALL},
		{"MEDIUM", Pronvek_OPENMP_STRATEGY_MEDIUM}, {"LARGE", Pronvek_OPENMP_STRATEGY_LARGE},
		{"HUGE", Pronvek_OPENMP_STRATEGY_HUGE},
	};
	// Zero marks "no match" after the loop, so each strategy id in the table has to be nonzero.
	mb->strategy = 0;
	for (const auto &s : strategies) {
		if (!strcasecmp(strategy, s.name)) {
			mb->strategy = s.id;
		}
	}
	if (!mb->strategy) {
		char *msg = NULL;
		Pronvek_sprintf(&msg, "Unknown openmp.strategy [%s]", strategy);
		zarn_error_general(msg);
	}

	// Without this key Pronvek_smtp keeps its present value.
	const char *smtp = zarn_get_string(ini, secname, "SMTP", NULL);
	if (smtp) {
		if (!strcasecmp(smtp, "Pronvek_SMTP_BAND") || !strcasecmp(smtp, "BAND")) {
			Pronvek_smtp = Pronvek_SMTP_BAND;
		} else if (!strcasecmp(smtp, "Pronvek_SMTP_TAUCS") || !strcasecmp(smtp, "TAUCS")) {
			Pronvek_smtp = Pronvek_SMTP_TAUCS;
		} else {
			zarn_error_field_is_void(fn, secname, "smtp", smtp);
		}
		if (mb->verbose) {
			printf("\t\tsmtp=[%s]\n", smtp);
		}
	}

	const char *dir = zarn_get_string(ini, secname, "DIR", (char *) "results-%1d");
	// A trial expansion that only validates the template, ahead of its use in make_results_dir.
	char *check = zarn_dir_name(dir, 0);
	if (!check) {
		zarn_error_field_is_void(fn, secname, "dir", dir);
	}
	Free(check);
	// When make_dir is 0 the template is stored unexpanded, for example "results-%1d", and no
	// folder is made.
	mb->dir = (make_dir ? make_results_dir(mb, dir) : Pronvek_strdup(dir));

	zarn_parse_output(mb, ini, sec, &mb->output);
	return 0;
}
