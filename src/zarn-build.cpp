// The model build: loads the model file, hands its sections to their parsers
// in a fixed order of types, builds the index table of the latent vector,
// orders the LINCOMB sections, refuses sections and keys that no parser read
// and maps the observations to their DATA sections. Also the section getters
// and the hyperparameter registry that the parsers share.
#include <ctype.h>
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "error-handler.h"
#include "openmp.h"
#include "utils.h"
#include "zarn-ffield.h"
#include "zarn-model.h"

// Turns a model file into one zarn_tp. zarn_build first reads the TYPE of each section, then makes
// one pass per type, so sections of different types may stand in any order in the file while later
// passes can use what earlier ones stored in mb. The getters fetch and check values for the
// parsers; the registry functions append hyperparameters and hand out starting values in the order
// of the calls. Checks that need the whole model come after the passes, and a failed one ends the
// run.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

void zarn_error_general_fmt(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *msg = NULL;
	// After a failed vasprintf the content of msg is undefined, so it is reset and the bare format
	// is reported instead.
	if (vasprintf(&msg, fmt, ap) < 0) {
		msg = NULL;
	}
	va_end(ap);
	zarn_error_general(msg ? msg : fmt);
}

// ---------------------------------------------------------------------------
// Section getters

char *zarn_get_string(dictionary *ini, const char *secname, const char *key, char *def)
{
	zarn_context_key(NULL, NULL);
	char *entry = zarn_string_join(secname, key);
	char *value = iniparser_getstring(ini, entry, def);
	Free(entry);
	return value;
}

// The rules of the keys whose values must be finite (NONNEGATIVE: also >= 0);
// a key matches a name it contains (INITIAL, INITIAL0, LINK.INITIAL1, ...),
// ends with (PRECISION, AEXTPRECISION) or equals, as the row says.
enum { KEY_CONTAINS, KEY_ENDS, KEY_EQUALS };
// Rows are tried from the top and the first hit decides, so a key that contains INITIAL and also
// ends with PRECISION gets the INITIAL rule. MEAN must match in full: a longer key with MEAN in it
// has no rule from that row.
static const struct {
	const char *name;
	int match;
	int rule;
} key_rules[] = {
	{"INITIAL", KEY_CONTAINS, ZARN_NUMBER_FINITE},
	{"PRECISION", KEY_ENDS, ZARN_NUMBER_NONNEGATIVE},
	{"MEAN", KEY_EQUALS, ZARN_NUMBER_FINITE},
};

// The rule of key, or -1 when no row matches.
static int key_rule(const char *key)
{
	std::string k(key);
	for (char &c : k) {
		// The cast matters for bytes above 127: toupper is undefined for negative values other
		// than EOF.
		c = (char) toupper((unsigned char) c);
	}
	for (const auto &r : key_rules) {
		size_t n = strlen(r.name);
		// The size test must come before compare, because k.size() - n would wrap round for a key
		// shorter than the name and compare would throw.
		bool hit = (r.match == KEY_CONTAINS ? k.find(r.name) != std::string::npos
			    : r.match == KEY_ENDS ? k.size() >= n && k.compare(k.size() - n, n, r.name) == 0
			    : k == r.name);
		if (hit) {
			return r.rule;
		}
	}
	return -1;
}

int zarn_get_int(dictionary *ini, const char *secname, const char *key, int def)
{
	zarn_context_key(NULL, NULL);
	char *entry = zarn_string_join(secname, key);
	int value = iniparser_getint(ini, entry, def);
	Free(entry);
	return value;
}

// Returns def unchecked when the key is absent. A value that is present must begin with a number,
// and must also satisfy the rule of its key if it has one; either failure ends the run.
double zarn_get_double(dictionary *ini, const char *secname, const char *key, double def)
{
	zarn_context_key(NULL, NULL);
	char *entry = zarn_string_join(secname, key);
	// Asked for with a NULL default, which tells an absent key from one whose value happens to
	// equal def.
	const char *text = iniparser_getstring(ini, entry, NULL);
	double value = iniparser_getdouble(ini, entry, def);
	Free(entry);
	if (!text) {
		return value;
	}
	double x;
	// Tests the start of the text: "3 x" passes as a number, while "x" or an empty value does not.
	// Without it, text that is no number could go on as a value nobody wrote.
	if (sscanf(text, "%lf", &x) != 1) {
		zarn_context_key(key, NULL);
		zarn_error_field_is_void("zarn_build", secname, key, text);
	}
	int rule = key_rule(key);
	if (rule >= 0 && !zarn_number_ok(value, rule)) {
		zarn_context_key(key, NULL);
		zarn_error_general_fmt("zarn_build: section [%s]: field [%s] = [%s] is not %s", secname, key, text,
				       zarn_number_rule_text(rule));
	}
	return value;
}

int zarn_get_boolean(dictionary *ini, const char *secname, const char *key, int def)
{
	zarn_context_key(NULL, NULL);
	char *entry = zarn_string_join(secname, key);
	int value = iniparser_getboolean(ini, entry, def);
	Free(entry);
	return value;
}

// ---------------------------------------------------------------------------
// Hyperparameter registry

double **zarn_theta_slots(double value)
{
	// Each thread gets a separately allocated double, so one thread can try another value of the
	// hyperparameter without disturbing the rest. All of them start at the same value.
	int T = Pronvek_MAX_THREADS();
	double **slots = Calloc(T, double *);

	for (int t = 0; t < T; t++) {
		slots[t] = Calloc(1, double);
		slots[t][0] = value;
	}
	return slots;
}

// Fixed hyperparameters take nothing from THETA, and without reuse the given value is returned.
// Otherwise each call consumes the next THETA value, so parsers must call this in the same order
// as the values were stored. With 3 values in THETA, the fourth free hyperparameter ends the run;
// values left over are found at the end of zarn_build.
double zarn_theta_initial(zarn_tp *mb, double value, int fixed, const char *secname, const char *tag)
{
	if (fixed || !mb->reuse_mode) {
		return value;
	}
	if (mb->theta_counter_file >= mb->ntheta_file) {
		zarn_error_general_fmt("zarn_build: section [%s]: hyperparameter [%s] takes starting value %d, but the MODE "
			    "section's THETA holds only %d", secname, tag, mb->theta_counter_file + 1, mb->ntheta_file);
	}
	return mb->theta_file[mb->theta_counter_file++];
}

int zarn_theta_register(zarn_tp *mb, double **slots, const char *hyperid, const char *tag,
			const char *tag_userscale, const char *dir, const char *from, const char *to,
			zarn_map_func_tp *map, void *map_arg)
{
	// The arrays grow in parallel and index k means the same hyperparameter in all of them, so a
	// new per-hyperparameter array must be extended here too. Realloc may move them: keep an
	// index, not the address of an element.
	int k = mb->ntheta, n = k + 1;

	mb->theta = Realloc(mb->theta, n, double **);
	mb->theta_hyperid = Realloc(mb->theta_hyperid, n, char *);
	mb->theta_tag = Realloc(mb->theta_tag, n, char *);
	mb->theta_tag_userscale = Realloc(mb->theta_tag_userscale, n, char *);
	mb->theta_dir = Realloc(mb->theta_dir, n, char *);
	mb->theta_from = Realloc(mb->theta_from, n, char *);
	mb->theta_to = Realloc(mb->theta_to, n, char *);
	mb->theta_map = Realloc(mb->theta_map, n, zarn_map_func_tp *);
	mb->theta_map_arg = Realloc(mb->theta_map_arg, n, void *);

	// The strings are copied, but slots, map and map_arg are stored as given and must live as long
	// as mb.
	mb->theta[k] = slots;
	mb->theta_hyperid[k] = Pronvek_strdup(hyperid);
	mb->theta_tag[k] = Pronvek_strdup(tag);
	mb->theta_tag_userscale[k] = Pronvek_strdup(tag_userscale);
	mb->theta_dir[k] = Pronvek_strdup(dir);
	mb->theta_from[k] = Pronvek_strdup(from);
	mb->theta_to[k] = Pronvek_strdup(to);
	mb->theta_map[k] = map;
	mb->theta_map_arg[k] = map_arg;
	mb->ntheta = n;
	return 0;
}

// ---------------------------------------------------------------------------
// Index table

int zarn_make_index_table(zarn_tp *mb)
{
	// The latent vector is laid out as predictor, then components, then linear effects. With a
	// predictor of 100 elements, one component of length 10 and two linear effects, the starts are
	// 0, 100, 110 and 111 and the total is 112. The counts must be final before this runs.
	int ntot = 1 + mb->nf + mb->nlinear;

	mb->idx_ntot = ntot;
	mb->idx_tag = Calloc(ntot, char *);
	mb->idx_start = Calloc(ntot, int);
	mb->idx_n = Calloc(ntot, int);

	int k = 0;
	mb->idx_tag[k] = Pronvek_strdup(mb->predictor_tag);
	mb->idx_start[k] = 0;
	mb->idx_n[k] = mb->predictor_n + mb->predictor_m;
	k++;
	// k runs on through both loops, so each start is the end of the entry before it. The predictor
	// entry filled above gives k - 1 a valid target even in a model without components.
	for (int j = 0; j < mb->nf; j++, k++) {
		mb->idx_tag[k] = Pronvek_strdup(mb->f_tag[j]);
		mb->idx_start[k] = mb->idx_start[k - 1] + mb->idx_n[k - 1];
		mb->idx_n[k] = mb->f_Ntotal[j];
	}
	for (int j = 0; j < mb->nlinear; j++, k++) {
		mb->idx_tag[k] = Pronvek_strdup(mb->linear_tag[j]);
		mb->idx_start[k] = mb->idx_start[k - 1] + mb->idx_n[k - 1];
		mb->idx_n[k] = 1;
	}
	mb->idx_tot = mb->idx_start[ntot - 1] + mb->idx_n[ntot - 1];

	// A repeated tag maps to its later entry.
	map_stri_init_hint(&mb->idx_hash, ntot);
	for (k = 0; k < ntot; k++) {
		map_stri_set(&mb->idx_hash, mb->idx_tag[k], k);
	}

	if (mb->verbose) {
		printf("\tIndex table: number of entries[%1d], total length[%1d]\n", mb->idx_ntot, mb->idx_tot);
		printf("\t\t%-30s %10s %10s\n", "tag", "start-index", "length");
		for (k = 0; k < ntot; k++) {
			printf("\t\t%-30s %10d %10d\n", mb->idx_tag[k], mb->idx_start[k], mb->idx_n[k]);
		}
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Observations

// The DATA section holding observation i, -1 for none; two or more end the run.
// A NaN weight counts as an observation.
static int data_section_of(zarn_tp *mb, int i)
{
	int found = -1, count = 0;

	for (int k = 0; k < mb->nds; k++) {
		// A section without weights has d NULL and claims no observation.
		double *d = mb->data_sections[k].d;
		if (d && d[i] != 0.0) {
			found = k;
			count++;
		}
	}
	if (count > 1) {
		zarn_error_general_fmt("Observation %d occurs in more than one data-section\n", i);
	}
	return found;
}

int zarn_map_observations(zarn_tp *mb)
{
	int ndata = mb->predictor_ndata, nelm = mb->predictor_n + mb->predictor_m;

	mb->len_family_idx = ndata;
	// Stored as double so that NaN can mark an observation with no section. Such an observation
	// also keeps a NULL loglikelihood and weight 0.
	mb->family_idx = Calloc(ndata, double);
	mb->d = Calloc(ndata, double);
	mb->loglikelihood = Calloc(ndata, Pronvek_logl_tp *);
	mb->loglikelihood_arg = Calloc(ndata, void *);
	for (int i = 0; i < ndata; i++) {
		int k = data_section_of(mb, i);
		if (k >= 0) {
			zarn_data_section_tp *ds = &mb->data_sections[k];
			mb->family_idx[i] = k;
			mb->loglikelihood[i] = ds->loglikelihood;
			// Keeps the address of an element of data_sections, so that array must not be moved
			// after this point.
			mb->loglikelihood_arg[i] = (void *) ds;
			mb->d[i] = ds->d[i];
		} else {
			mb->family_idx[i] = NAN;
		}
	}

	mb->data_ntheta_all = 0;
	for (int k = 0; k < mb->nds; k++) {
		zarn_data_section_tp *ds = &mb->data_sections[k];
		mb->data_ntheta_all += ds->data_ntheta + ds->link_ntheta + ds->mix_ntheta;
		ds->offset = mb->offset;
		ds->mb = mb;
	}

	mb->predictor_invlinkfunc = Calloc(nelm, zarn_link_func_tp *);
	mb->predictor_invlinkfunc_arg = Calloc(nelm, void *);
	mb->predictor_invlinkfunc_covariates = Calloc(nelm, Pronvek_matrix_tp *);
	// Predictor elements from ndata on keep NULL link entries. Within the data, the section that
	// holds the observation decides; LINK.FITTED.VALUES is consulted just for elements without
	// one, and NaN there leaves the link unset.
	for (int i = 0; i < ndata && i < nelm; i++) {
		int k = data_section_of(mb, i);
		if (k < 0 && mb->link_fitted_values && !isnan(mb->link_fitted_values[i])) {
			double v = mb->link_fitted_values[i];
			// Tested as a double before the cast, because converting an infinite or huge value to
			// int is undefined and -0.5 would become section 0. With two sections, 1.7 passes and
			// means section 1.
			if (!(v >= 0.0 && v < (double) mb->nds)) {
				zarn_error_general_fmt("zarn_build: LINK.FITTED.VALUES of element %d names DATA section [%g], but the "
					    "model has %d DATA section(s)", i, v, mb->nds);
			}
			k = (int) v;
		}
		if (k >= 0) {
			zarn_data_section_tp *ds = &mb->data_sections[k];
			mb->predictor_invlinkfunc[i] = ds->predictor_invlinkfunc;
			mb->predictor_invlinkfunc_arg[i] = ds->predictor_invlinkfunc_arg;
			mb->predictor_invlinkfunc_covariates[i] = ds->link_covariates;
		}
	}
	return 0;
}

// ---------------------------------------------------------------------------
// The build

namespace {

enum { ANY_NUMBER, AT_MOST_ONE, EXACTLY_ONE };

// name, type and parsed share the section number as index. The passes set parsed, and zarn_build
// reads it at the end to find sections that no pass took.
struct build_state {
	zarn_tp *mb;
	dictionary *ini;
	const char *file;
	int make_dir;
	std::vector<std::string> name;	       // per section
	std::vector<std::string> type;	       // upper-cased TYPE
	std::vector<char> parsed;
};

} // namespace

// The section types, in the order of the build's passes.
enum { S_EXPERT, S_MODE, S_PROBLEM, S_PREDICTOR, S_DATA, S_FFIELD, S_LINEAR, S_UPDATE, S_ZARN, S_LINCOMB };
// Indexed by the S_ constants, so a new type needs its entry at the same place in both lists.
static const char *const section_types[] = {"EXPERT", "MODE", "PROBLEM", "PREDICTOR", "DATA",
					    "FFIELD", "LINEAR", "UPDATE", "ZARN", "LINCOMB"};

const char *zarn_section_type(int k)
{
	// NULL past the last type lets a caller count k up from 0 until the list ends.
	return (k >= 0 && k < (int) (sizeof(section_types) / sizeof(section_types[0])) ? section_types[k] : NULL);
}

// Ends the run when a parser returned an error code (its report came first).
static void check_parser(int rc, const build_state &b, int sec)
{
	if (rc) {
		zarn_error_general_fmt("zarn_build: section=[%s] type=[%s] could not be parsed (error %d)", b.name[sec].c_str(),
			    b.type[sec].c_str(), rc);
	}
}

// One pass over the sections: every section whose TYPE is type, in section
// order, under the count rule.
template <class F> static void run_pass(build_state &b, const char *type, int rule, const char *verbose_fmt, F parse)
{
	int taken = 0;

	for (int sec = 0; sec < (int) b.name.size(); sec++) {
		if (b.type[sec] != type) {
			continue;
		}
		// Refuses the second section before it is parsed, so it cannot overwrite what the first
		// one stored.
		if (taken == 1 && rule != ANY_NUMBER) {
			zarn_error_general_fmt("%s: two or more sections of type = [%s]. Exit.\n", "zarn_build", type);
		}
		if (b.mb->verbose) {
			// verbose_fmt must take an int and two strings, in this order.
			printf(verbose_fmt, sec, b.name[sec].c_str(), type);
		}
		b.parsed[sec] = 1;
		taken++;
		zarn_context_section(b.name[sec].c_str());
		check_parser(parse(sec), b, sec);
		zarn_context_section(NULL);
	}
	// Absence can be judged just after the loop, when all sections have been seen.
	if (taken == 0 && rule == EXACTLY_ONE) {
		zarn_error_general_fmt("%s: no section of type = [%s]", "zarn_build", type);
	}
}

// The LINCOMB sections in the order of their LINCOMB.ORDER values 1 .. count.
static void parse_lincombs(build_state &b)
{
	zarn_tp *mb = b.mb;
	std::vector<int> secs;

	for (int sec = 0; sec < (int) b.name.size(); sec++) {
		if (b.type[sec] == section_types[S_LINCOMB]) {
			secs.push_back(sec);
		}
	}
	int count = (int) secs.size();
	// place[o] is the section whose order is o + 1. Sections with orders 2, 3, 1 give place =
	// (third, first, second).
	std::vector<int> place(count, -1);
	for (int sec : secs) {
		zarn_context_section(b.name[sec].c_str());
		double order = zarn_get_double(b.ini, b.name[sec].c_str(), "LINCOMB.ORDER", -1.0);
		zarn_context_key("LINCOMB.ORDER", NULL);
		// Written as a negation so that NaN fails too. A missing key arrives as -1 and ends here.
		if (!(order >= 1.0)) {
			Pronvek_ERROR_MSG(Pronvek_ERR_INTERNAL, "Condition `ordering > 0' is not TRUE");
			zarn_error_general_fmt("zarn_build: section=[%s]: LINCOMB.ORDER must be 1 or more", b.name[sec].c_str());
		}
		// Compared before the cast, so o stays within 0 .. count - 1. A fraction is cut off: 2.7
		// counts as 2.
		if (order >= count + 1.0) {
			zarn_error_general_fmt("zarn_build: section=[%s]: LINCOMB.ORDER = %g, but there are only %d LINCOMB sections",
				    b.name[sec].c_str(), order, count);
		}
		int o = (int) order - 1;
		if (place[o] >= 0) {
			zarn_error_general_fmt("zarn_build: sections [%s] and [%s] have the same LINCOMB.ORDER = %d",
				    b.name[place[o]].c_str(), b.name[sec].c_str(), o + 1);
		}
		place[o] = sec;
		b.parsed[sec] = 1;
	}

	int verbose = mb->verbose;
	// The orders lie in 1 .. count and are distinct, so every place has been filled and no -1 is
	// left to use as an index.
	for (int sec : place) {
		int own = zarn_get_int(b.ini, b.name[sec].c_str(), "VERBOSE", verbose);
		// A section's own VERBOSE can silence its parsing but cannot switch output on in a quiet
		// run. The global setting is put back right after the parser returns.
		mb->verbose = (own && verbose ? 1 : 0);
		if (mb->verbose) {
			printf("\tsection=[%1d] name=[%s] type=[LINCOMB]\n", sec, b.name[sec].c_str());
		}
		zarn_context_section(b.name[sec].c_str());
		int rc = zarn_parse_lincomb(mb, b.ini, sec);
		mb->verbose = verbose;
		check_parser(rc, b, sec);
		zarn_context_section(NULL);
	}
	if (verbose && count) {
		printf("\tRead [%1d] sections with mode=[LINCOMB]\n", count);
	}
}

// Says on standard error how many predictor elements of each component's
// COVARIATES file name a node outside the component's [0, N): such an element
// takes nothing from the component, which a 1-based file does to its last row.
// -1 is the file's "none" and is not counted.
static void report_unused_covariates(const build_state &b)
{
	zarn_tp *mb = b.mb;
	for (int k = 0; k < mb->nf; k++) {
		// A component without a graph has size 0, so each of its rows other than -1 is counted.
		// For a size of 10, node 10 is counted and node 9 is not.
		int size = (mb->f_graph[k] ? mb->f_graph[k]->n : 0), unused = 0;
		for (int p = 0; mb->f_c[k] && p < mb->predictor_n; p++) {
			int node = mb->f_c[k][p];
			unused += (node != -1 && (node < 0 || node >= size));
		}
		if (unused) {
			const char *file = zarn_get_string(b.ini, mb->f_tag[k], "COVARIATES", NULL);
			fprintf(stderr, "\n*** Warning *** zarn_build: section [%s]: %d rows of COVARIATES file [%s] name a node "
				"outside [0, %d) and are unused\n", mb->f_tag[k], unused, (file ? file : "(null)"), size);
		}
	}
}

// Every CPO.IDX index names a predictor element.
static void check_cpo_idx(zarn_tp *mb)
{
	// Relies on predictor_n and predictor_m, so it must run after they are set.
	int nelm = mb->predictor_n + mb->predictor_m;
	for (int i = 0; i < mb->cpo_idx_n; i++) {
		if (mb->cpo_idx[i] < 0 || mb->cpo_idx[i] >= nelm) {
			zarn_error_general_fmt("zarn_build: EXPERT CPO.IDX holds [%d], outside the predictor's elements [0, %d)",
				    mb->cpo_idx[i], nelm);
		}
	}
}

// A hyperparameter's value x must be finite on the user scale too: a log
// precision of 1e5 is a finite number whose precision is not. what names it.
static void check_user_scale(double x, zarn_map_func_tp *map, void *arg, const char *what)
{
	// Without a map the internal value is itself the user value.
	double u = (map ? map(x, ZARN_MAP_FORWARD, arg) : x);
	if (!isfinite(u)) {
		zarn_error_general_fmt("zarn_build: hyperparameter [%s] starts at [%g], which is [%g] on the user scale", what,
				       x, u);
	}
}

// The starting values of the registered hyperparameters, and the values of
// the fixed ones that the predictor and the components hold.
static void check_theta_starts(zarn_tp *mb)
{
	for (int k = 0; k < mb->ntheta; k++) {
		// Reading thread 0 is enough, as zarn_theta_slots gives all threads the same start.
		check_user_scale(mb->theta[k][0][0], mb->theta_map[k], mb->theta_map_arg[k], mb->theta_tag[k]);
	}
	if (mb->predictor_log_prec) {
		check_user_scale(mb->predictor_log_prec[0][0], map_precision, NULL,
				 "Log precision for the linear predictor");
	}
	for (int j = 0; j < mb->nf; j++) {
		// Components may lack the theta arrays or single entries, so each level is tested before
		// it is followed. An entry without a map is passed over.
		for (int kk = 0; mb->f_theta && mb->f_theta[j] && kk < mb->f_ntheta[j]; kk++) {
			if (mb->f_theta[j][kk] && mb->f_theta_map[j] && mb->f_theta_map[j][kk]) {
				check_user_scale(mb->f_theta[j][kk][0][0], mb->f_theta_map[j][kk], mb->f_theta_map_arg[j][kk],
						 mb->f_tag[j]);
			}
		}
	}
}

zarn_tp *zarn_build(const char *file, int verbose, int make_dir)
{
	const char *fn = "zarn_build";
	const char *parse_fmt = "\tparse section=[%1d] name=[%s] type=[%s]\n";

	if (verbose) {
		printf("%s...\n", fn);
	}
	zarn_tp *mb = Calloc(1, zarn_tp);
	mb->verbose = verbose;
	zarn_context_begin("model file", file);
	// The ZARN section's default, also when the model file has no such section.
	mb->lc_derived_only = 1;

	mb->sha1 = zarn_inifile_sha1(file);
	zarn_read_theta_sha1(&mb->sha1_file, &mb->theta_file, &mb->ntheta_file);
	// While this is 0, zarn_theta_initial returns the parsers' own values and the count of THETA
	// values is not checked at the end.
	mb->reuse_mode = 0;

	dictionary *ini = iniparser_load(file);
	if (!ini) {
		zarn_error_general_fmt("Fail to parse ini-file[%s]....", file);
	}

	build_state b;
	b.mb = mb;
	b.ini = ini;
	b.file = file;
	b.make_dir = make_dir;
	int nsec = iniparser_getnsec(ini);
	if (verbose) {
		printf("\tnumber of sections=[%1d]\n", nsec);
	}
	for (int sec = 0; sec < nsec; sec++) {
		const char *name = iniparser_getsecname(ini, sec);
		// All types are collected before any parser runs. Upper-casing makes TYPE
		// case-insensitive, which the exact comparison in run_pass depends on.
		const char *type = zarn_get_string(ini, name, "TYPE", NULL);
		if (!type) {
			zarn_error_missing_required_field(fn, name, "type");
		}
		b.name.emplace_back(name);
		b.type.emplace_back(strupc(type));
	}
	b.parsed.assign(nsec, 0);
	mb->gaussian_data = 1;
	if (nsec == 0) {
		zarn_error_general_fmt("%s: no section of type = [PROBLEM]", fn);
	}

	run_pass(b, section_types[S_EXPERT], AT_MOST_ONE, parse_fmt, [&](int sec) { return zarn_parse_expert(mb, ini, sec); });
	// Must follow the EXPERT pass, which may set the switch, and the default of 1 given above.
	if (mb->expert_disable_gaussian_check) {
		mb->gaussian_data = 0;
	}
	run_pass(b, section_types[S_MODE], AT_MOST_ONE, parse_fmt, [&](int sec) { return zarn_parse_mode(mb, ini, sec); });
	run_pass(b, section_types[S_PROBLEM], EXACTLY_ONE, parse_fmt,
		 [&](int sec) { return zarn_parse_problem(mb, ini, sec, make_dir); });
	run_pass(b, section_types[S_PREDICTOR], EXACTLY_ONE, parse_fmt, [&](int sec) { return zarn_parse_predictor(mb, ini, sec); });
	check_cpo_idx(mb);
	mb->nds_counter = 0;
	run_pass(b, section_types[S_DATA], ANY_NUMBER, parse_fmt, [&](int sec) {
		int rc = zarn_parse_data(mb, ini, sec);
		// Raised after the parser returns, so during the call nds_counter is the index of the
		// section being read: 0 for the first, 1 for the second.
		mb->nds_counter++;
		return rc;
	});
	run_pass(b, section_types[S_FFIELD], ANY_NUMBER, parse_fmt, [&](int sec) { return zarn_parse_ffield(mb, ini, sec); });
	// Runs after the whole FFIELD pass, so it does not depend on the order of the components in
	// the file.
	zarn_add_copyof(mb);
	report_unused_covariates(b);
	run_pass(b, section_types[S_LINEAR], ANY_NUMBER, "\tsection=[%1d] name=[%s] type=[%s]\n",
		 [&](int sec) { return zarn_parse_linear(mb, ini, sec); });
	zarn_setup_ai_par_default(mb);
	run_pass(b, section_types[S_UPDATE], ANY_NUMBER, parse_fmt,
		 [&](int sec) { return zarn_parse_update(mb, ini, sec, make_dir); });

	// Needs the final counts and lengths of components and linear effects, hence its place after
	// their passes.
	zarn_make_index_table(mb);
	zarn_setup_ai_par_default(mb);
	run_pass(b, section_types[S_ZARN], ANY_NUMBER, parse_fmt, [&](int sec) { return zarn_parse_ZARN(mb, ini, sec, make_dir); });
	parse_lincombs(b);

	// A section whose TYPE matches no pass, for example a misspelt one, would otherwise be ignored
	// silently.
	for (int sec = 0; sec < nsec; sec++) {
		if (!b.parsed[sec]) {
			zarn_error_general_fmt("%s: section=[%s] is not used; please check its type=[%s]", fn, b.name[sec].c_str(),
				    b.type[sec].c_str());
		}
	}

	if (verbose) {
		printf("%s: check for unused entries in[%s]\n", fn, file);
	}
	// Must come after the last parser, since a key that is read later would still count as unused.
	// A misspelt key therefore ends the run instead of leaving its default in force.
	int unused = dictionary_dump_unused(ini, stderr);
	if (unused > 0) {
		fprintf(stderr, "\n\nzarn_build: [%s] contain[%1d] unused entries. PLEASE CHECK\n", file, unused);
		exit(EXIT_FAILURE);
	}

	// Catches THETA values left over; too few were already refused in zarn_theta_initial. Either
	// way the values would not belong to this model's hyperparameters one to one.
	if (mb->reuse_mode && mb->theta_counter_file != mb->ntheta_file) {
		fprintf(stderr, "\n\n\tntheta_file = %1d, theta_counter_file = %1d\n", mb->ntheta_file,
			mb->theta_counter_file);
		zarn_error_general_fmt("%s: the MODE section's THETA holds %d values, but the model has %d hyperparameters to start",
			    fn, mb->ntheta_file, mb->theta_counter_file);
	}

	check_theta_starts(mb);
	zarn_map_observations(mb);

	// No key can be looked up after this, so code that still reads the model file must stand
	// above.
	iniparser_freedict(ini);
	zarn_context_end();
	return mb;
}
