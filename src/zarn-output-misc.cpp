// The run-level files of the results folder: the engine's extra outputs
// ("misc", with the stored configurations in "misc/config"), CPO and PIT, the
// predictive ordinates, DIC, the marginal likelihood, the effective number of
// parameters, the modes of the latent field and of the hyperparameters, and
// the link function of each observation.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-output.h"

// Turns the in-memory summaries of a finished run into small files, as text or raw doubles
// according to G.binary, though some files keep a fixed form. The writers that take a result
// record return before creating anything when it is NULL; the mode and link writers put their
// files straight into the results folder. Small static helpers do the shared work: build a path,
// open, write, then close through one checked exit. The stored configurations go one folder
// deeper, so their parent folder must be made first. Matrices and single columns keep
// column-by-column storage in binary.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// A new folder dir/name (a NULL name: dir itself); returns its path (Free).
static char *make_folder(const char *dir, const char *name)
{
	char *folder = zarn_output_path(dir, name, NULL);
	zarn_output_mkdir(folder);
	return folder;
}

// Opens folder/name, text or binary as asked.
static FILE *open_file(const char *folder, const char *name, int binary, char **path)
{
	*path = zarn_output_path(folder, NULL, name);
	// The path goes back to the caller because closing needs it for its error message; close_file
	// then frees it, so each open needs one matching close.
	return zarn_output_fopen(*path, binary);
}

static void close_file(FILE *fp, char **path)
{
	// Single writes are not checked in this code; a failed one shows up here, through the stream's
	// error flag or the final flush. The path must therefore still be alive at this point.
	zarn_output_fclose(fp, *path);
	Free(*path);
}

// One line "%s\n" per entry of a text array; a missing text is an empty line.
static void write_lines(const char *folder, const char *name, char **text, int n)
{
	char *path = NULL;
	FILE *fp = open_file(folder, name, 0, &path);
	for (int i = 0; i < n; i++) {
		// The empty line keeps line i tied to entry i, also when the whole array is NULL.
		fprintf(fp, "%s\n", (text && text[i] ? text[i] : ""));
	}
	close_file(fp, &path);
}

// An m x m matrix at i + m j: text the count then row by row; binary the
// count then the values in storage order (column by column).
static void write_square(const char *folder, const char *name, const double *a, int m)
{
	char *path = NULL;
	FILE *fp = open_file(folder, name, G.binary, &path);
	if (G.binary) {
		// The count is stored as a double, so a reader can take the whole binary file as one run
		// of doubles.
		zarn_output_write_double(fp, (double) m);
		// Both factors are widened before the product, so a large m does not overflow int.
		zarn_output_write_doubles(fp, a, (size_t) m * (size_t) m);
	} else {
		fprintf(fp, "%d\n", m);
		for (int i = 0; i < m; i++) {
			for (int j = 0; j < m; j++) {
				// For m = 2 and a = {1, 2, 3, 4} the text rows are "1 3" and "2 4", while the
				// binary file holds 2, 1, 2, 3, 4.
				fprintf(fp, " %.12g", a[i + (size_t) m * j]);
			}
			fprintf(fp, "\n");
		}
	}
	close_file(fp, &path);
}

// A column of n doubles as a new n x 1 mesh-tool matrix file.
static void write_column(const char *folder, const char *name, double *x, int n)
{
	Pronvek_matrix_tp M;
	// Clearing the record first leaves the fields not set below at zero or NULL instead of stack
	// garbage.
	memset(&M, 0, sizeof(M));
	M.nrow = n;
	M.ncol = 1;
	M.elems = n;
	// The values are borrowed, not copied: x must live until the write returns, and it stays the
	// caller's to free.
	M.A = x;
	char *path = zarn_output_path(folder, NULL, name);
	if (Pronvek_write_dravlon_file(&M, path, 0, -1)) {
		zarn_error_open_file(path);
	}
	Free(path);
}

// ---------------------------------------------------------------------------
// "misc"

// "configs.dat": the header of the first store, then every configuration of
// every thread's store in thread order.
static void write_configs(const char *folder, Pronvek_config_set_tp **configs, zarn_tp *mb)
{
	// The array must have a slot for each of these T threads; a thread that stored nothing has a
	// NULL slot.
	int T = Pronvek_MAX_THREADS();
	Pronvek_config_set_tp *first = NULL;
	int total = 0;
	for (int t = 0; t < T; t++) {
		if (configs[t]) {
			first = (first ? first : configs[t]);
			// The total is needed ahead of the records, hence this separate first pass: stores of
			// 3 and 2 configurations give 5.
			total += configs[t]->nconfig;
		}
	}

	char *path = NULL;
	// Binary whatever G.binary says. With no store at all the file is still created, but stays
	// empty.
	FILE *fp = open_file(folder, "configs.dat", 1, &path);
	if (first) {
		// These sizes and the index pairs below are written once and used for the records of all
		// stores, so the stores must agree on n, nz, ntheta and the pattern.
		int n = first->n, nz = first->nz;
		zarn_output_write_int(fp, n);
		zarn_output_write_int(fp, nz);
		zarn_output_write_int(fp, first->ntheta);
		for (int k = 0; k < nz; k++) {
			zarn_output_write_int(fp, first->i_idx[k]);
		}
		for (int k = 0; k < nz; k++) {
			zarn_output_write_int(fp, first->j_idx[k]);
		}
		zarn_output_write_int(fp, total);
		Pronvek_constr_tp *c = first->constr;
		if (c && c->nc > 0) {
			zarn_output_write_int(fp, c->nc);
			zarn_output_write_doubles(fp, c->a_matrix, (size_t) c->nc * (size_t) n);
			zarn_output_write_doubles(fp, c->e_vector, (size_t) c->nc);
		} else {
			// The zero tells a reader that no constraint arrays follow and that the records start
			// right here.
			zarn_output_write_int(fp, 0);
		}

		// Offsets exist for predictor elements only, and the rest of the latent vector gets zero:
		// with 3 predictor elements and n = 5 the row is o0, o1, o2, 0, 0. The same row is
		// repeated in each record.
		std::vector<double> offset((size_t) n, 0.0);
		for (int i = 0; mb->offset && i < mb->predictor_n + mb->predictor_m && i < n; i++) {
			offset[i] = mb->offset[i];
		}
		for (int t = 0; t < T; t++) {
			Pronvek_config_set_tp *s = configs[t];
			for (int k = 0; s && k < s->nconfig; k++) {
				Pronvek_config_tp *cf = s->configs[k];
				// A record has no length of its own: it is 2 + ntheta + 4n + 2nz doubles, so
				// ntheta = 2, n = 5 and nz = 9 give 42. Adding or moving a field changes what
				// readers must expect.
				zarn_output_write_double(fp, cf->log_post);
				zarn_output_write_double(fp, cf->log_post_unweighted);
				zarn_output_write_doubles(fp, cf->theta, (size_t) s->ntheta);
				zarn_output_write_doubles(fp, cf->mean, (size_t) n);
				zarn_output_write_doubles(fp, cf->node_means, (size_t) n);
				zarn_output_write_doubles(fp, cf->node_skewness, (size_t) n);
				zarn_output_write_doubles(fp, offset.data(), (size_t) n);
				zarn_output_write_doubles(fp, cf->Q, (size_t) nz);
				zarn_output_write_doubles(fp, cf->Qinv, (size_t) nz);
			}
		}
	}
	close_file(fp, &path);
}

// "misc/config": hyperparameter tags, the index table and "configs.dat".
static void write_config_folder(const char *misc, Pronvek_config_set_tp **configs, int ntheta, char **theta_tag,
				zarn_tp *mb)
{
	char *folder = make_folder(misc, "config");
	write_lines(folder, "theta-tag.dat", theta_tag, ntheta);
	write_lines(folder, "tag.dat", mb->idx_tag, mb->idx_ntot);
	const struct {
		const char *name;
		int *v;
	} ints[] = { {"start.dat", mb->idx_start}, {"n.dat", mb->idx_n} };
	// Line k of both files belongs to line k of "tag.dat", so the three must keep the same length
	// and order.
	for (const auto &f : ints) {
		char *path = NULL;
		FILE *fp = open_file(folder, f.name, 0, &path);
		for (int k = 0; k < mb->idx_ntot; k++) {
			fprintf(fp, "%d\n", f.v[k]);
		}
		close_file(fp, &path);
	}
	write_configs(folder, configs, mb);
	Free(folder);
}

// True when some entry of the n texts exists.
static int any_text(char **text, int n)
{
	// A NULL array counts as having no texts, which lets the caller skip the file altogether.
	for (int i = 0; text && i < n; i++) {
		if (text[i]) {
			return 1;
		}
	}
	return 0;
}

int zarn_output_misc(const char *dir, Pronvek_ai_misc_output_tp *mo, int ntheta, char **theta_tag, char **from_theta,
		     char **to_theta, double *lc_order, int, zarn_tp *mb)
{
	if (!mo) {
		return 0;
	}
	char *folder = make_folder(dir, "misc");
	// The matrix sizes come from the record's own count, while the tag files use ntheta.
	int m = mo->nhyper;

	write_lines(folder, "theta-tags", theta_tag, ntheta);
	if (ntheta > 0) {
		// One existing text is enough to write the file; the entries without one become empty
		// lines.
		if (any_text(from_theta, ntheta)) {
			write_lines(folder, "theta-from", from_theta, ntheta);
		}
		if (any_text(to_theta, ntheta)) {
			write_lines(folder, "theta-to", to_theta, ntheta);
		}
	}
	write_square(folder, "covmat-hyper-internal.dat", mo->cov_m, m);
	write_square(folder, "covmat-eigenvectors.dat", mo->eigenvectors, m);

	char *path = NULL;
	FILE *fp = open_file(folder, "covmat-eigenvalues.dat", G.binary, &path);
	if (G.binary) {
		zarn_output_write_double(fp, (double) m);
		zarn_output_write_doubles(fp, mo->eigenvalues, (size_t) m);
	} else {
		fprintf(fp, "%d\n", m);
		for (int i = 0; i < m; i++) {
			fprintf(fp, " %.12g\n", mo->eigenvalues[i]);
		}
	}
	close_file(fp, &path);

	fp = open_file(folder, "reordering.dat", G.binary, &path);
	if (!G.binary) {
		fprintf(fp, "%d\n", mo->len_reordering);
	}
	for (int i = 0; i < mo->len_reordering; i++) {
		if (G.binary) {
			// The two forms differ: binary holds positions counted from 1 with no count in front,
			// text holds index and position counted from 0. A value of 4 at index 0 becomes 5.0 in
			// binary and "0 4" in text.
			zarn_output_write_double(fp, mo->reordering[i] + 1.0);
		} else {
			fprintf(fp, " %d %d\n", i, mo->reordering[i]);
		}
	}
	close_file(fp, &path);

	fp = open_file(folder, "mode-status.dat", 0, &path);
	fprintf(fp, "%1d\n", mo->mode_status);
	close_file(fp, &path);
	// How the mode search stopped: its code and, when it stopped short, why.
	fp = open_file(folder, "mode-search.dat", 0, &path);
	char why[64];
	Pronvek_mode_search_text(why, sizeof(why), mo->mode_search);
	// Code 0 gets the fixed wording; the text in the buffer is used for other codes only.
	fprintf(fp, "%1d %s\n", mo->mode_search, (mo->mode_search ? why : "tolerances met"));
	close_file(fp, &path);
	fp = open_file(folder, "log-posterior-mode.dat", 0, &path);
	fprintf(fp, "%.16f\n", mo->log_posterior_mode);
	close_file(fp, &path);

	if (mo->stdev_corr_pos) {
		write_column(folder, "stdev_corr_pos.dat", mo->stdev_corr_pos, m);
	}
	if (mo->stdev_corr_neg) {
		write_column(folder, "stdev_corr_neg.dat", mo->stdev_corr_neg, m);
	}

	// One number serves as both the switch and the dimension: zero means no correlations were
	// computed.
	int K = mo->compute_corr_lin;
	if (K && mo->corr_lin) {
		// Positions of the combinations as the model file numbers them (from 1).
		Pronvek_ASSERT_RETURN(lc_order, Pronvek_ERR_INTERNAL);
		std::vector<int> order((size_t) K);
		std::vector<char> seen((size_t) K, 0);
		for (int i = 0; i < K; i++) {
			// The values {2, 3, 1} become the zero-based order {1, 2, 0}.
			order[i] = (int) lc_order[i] - 1;
			// K values in range with no repeat form a full permutation, so no row can be lost or
			// doubled. The range tests must come first, because they guard the index into seen.
			Pronvek_ASSERT_RETURN(order[i] >= 0 && order[i] < K && !seen[order[i]], Pronvek_ERR_INTERNAL);
			seen[order[i]] = 1;
		}
		zarn_output_matrix(dir, "misc", "lincomb_derived_correlation_matrix.dat", K, mo->corr_lin, order.data());
		zarn_output_matrix(dir, "misc", "lincomb_derived_covariance_matrix.dat", K, mo->cov_lin, order.data());
	}

	if (mo->configs) {
		write_config_folder(folder, mo->configs, ntheta, theta_tag, mb);
	}
	Free(folder);
	return 0;
}

// ---------------------------------------------------------------------------
// Per-observation results

// One row per observation of a per-node value array (first entry, NaN for
// none); binary with the count N in front.
static void write_per_observation(const char *folder, const char *name, double **v, int nv, int N)
{
	char *path = NULL;
	FILE *fp = open_file(folder, name, G.binary, &path);
	if (G.binary) {
		zarn_output_write_double(fp, (double) N);
	}
	for (int i = 0; i < N; i++) {
		// The index test must precede the read of v[i]. With N = 4, nv = 3 and v[1] NULL, rows 1
		// and 3 are NaN, so there are still N rows; the binary file then has 1 + 2 * 4 = 9
		// doubles.
		double x = (i < nv && v[i] ? v[i][0] : NAN);
		if (G.binary) {
			zarn_output_write_double(fp, (double) i);
			zarn_output_write_double(fp, x);
		} else {
			fprintf(fp, "%1d %.8g\n", i, x);
		}
	}
	close_file(fp, &path);
}

int zarn_output_detail_cpo(const char *dir, Pronvek_ai_cpo_tp *cpo, int predictor_n, int)
{
	if (!cpo) {
		return 0;
	}
	char *folder = make_folder(dir, "cpo");
	// The row count is the number of observations, not cpo->n, so a shorter record is filled up
	// with NaN.
	write_per_observation(folder, "cpo.dat", cpo->value, cpo->n, predictor_n);
	if (cpo->pit) {
		write_per_observation(folder, "pit.dat", cpo->pit, cpo->n, predictor_n);
	}
	if (cpo->failure) {
		write_per_observation(folder, "failure.dat", cpo->failure, cpo->n, predictor_n);
	}
	char *path = NULL;
	FILE *fp = open_file(folder, "summary.dat", G.binary, &path);
	if (G.binary) {
		zarn_output_write_double(fp, cpo->mean);
		zarn_output_write_double(fp, cpo->geo_mean);
	} else {
		fprintf(fp, "mean value: %g\ngeometric mean value: %g\n", cpo->mean, cpo->geo_mean);
	}
	close_file(fp, &path);
	Free(folder);
	return 0;
}

int zarn_output_detail_po(const char *dir, Pronvek_ai_po_tp *po, int predictor_n, int)
{
	if (!po) {
		return 0;
	}
	char *folder = make_folder(dir, "po");
	char *path = NULL;
	FILE *fp = open_file(folder, "po.dat", G.binary, &path);
	if (G.binary) {
		zarn_output_write_double(fp, (double) predictor_n);
	}
	for (int i = 0; i < predictor_n; i++) {
		double *v = (i < po->n ? po->value[i] : NULL);
		// An entry that exists must hold at least two values.
		double a = (v ? v[0] : NAN), b = (v ? v[1] : NAN);
		if (G.binary) {
			double row[3] = { (double) i, a, b };
			zarn_output_write_doubles(fp, row, 3);
		} else {
			fprintf(fp, "%1d %.8g %.8g\n", i, a, b);
		}
	}
	close_file(fp, &path);
	Free(folder);
	return 0;
}

int zarn_output_detail_dic(const char *dir, Pronvek_ai_dic_tp *dic, double *family_idx, int len_family_idx, int)
{
	if (!dic) {
		return 0;
	}
	char *folder = make_folder(dir, "dic");
	char *path = NULL;
	FILE *fp = open_file(folder, "dic.dat", G.binary, &path);
	if (G.binary) {
		double v[4] = { dic->mean_of_deviance, dic->deviance_of_mean, dic->eff_param, dic->dic };
		zarn_output_write_doubles(fp, v, 4);
	} else {
		fprintf(fp, "mean of the deviance: %g\n", dic->mean_of_deviance);
		fprintf(fp, "deviance of the mean: %g\n", dic->deviance_of_mean);
		fprintf(fp, "effective number of parameters: %g\n", dic->eff_param);
		fprintf(fp, "dic: %g\n", dic->dic);
	}
	close_file(fp, &path);

	int L = len_family_idx;
	// The row count follows the family index, not n_dev: with L = 5 and n_dev = 3 the last two
	// deviance rows are NaN, and the three columns stay aligned.
	if (dic->n_dev > 0 && L > 0) {
		std::vector<double> v((size_t) L);
		const struct {
			const char *name;
			double *x;
		} cols[] = { {"e_deviance.dat", dic->e_deviance}, {"deviance_e.dat", dic->deviance_e} };
		for (const auto &c : cols) {
			for (int i = 0; i < L; i++) {
				// One buffer serves all three columns in turn, since each is on disk before the
				// next one overwrites it.
				v[i] = (i < dic->n_dev && c.x ? c.x[i] : NAN);
			}
			write_column(folder, c.name, v.data(), L);
		}
		for (int i = 0; i < L; i++) {
			v[i] = (family_idx ? family_idx[i] : NAN);
		}
		write_column(folder, "family_idx.dat", v.data(), L);
	}
	Free(folder);
	return 0;
}

// A folder of one file of k labelled values: text one line per value, binary the values.
static void write_values(const char *dir, const char *name, const char *file, const char *const *labels,
			 const double *v, int k)
{
	char *folder = make_folder(dir, name);
	char *path = NULL;
	FILE *fp = open_file(folder, file, G.binary, &path);
	for (int i = 0; i < k; i++) {
		if (G.binary) {
			zarn_output_write_double(fp, v[i]);
		} else {
			// The label is itself the format string, so it must contain exactly one conversion for
			// a double and end its own line.
			fprintf(fp, labels[i], v[i]);
		}
	}
	close_file(fp, &path);
	Free(folder);
}

int zarn_output_detail_mlik(const char *dir, Pronvek_ai_marginal_likelihood_tp *mlik, int)
{
	if (!mlik) {
		return 0;
	}
	static const char *const labels[] = { "log marginal-likelihood (integration): %g\n",
					      "log marginal-likelihood (Gaussian): %g\n" };
	// The order must match the labels; in binary the position is all that tells the values apart.
	double v[2] = { mlik->mlik_integration, mlik->mlik_gaussian };
	write_values(dir, "marginal-likelihood", "marginal-likelihood.dat", labels, v, 2);
	return 0;
}

int zarn_output_detail_neffp(const char *dir, Pronvek_ai_neffp_tp *neffp, int)
{
	if (!neffp) {
		return 0;
	}
	static const char *const labels[] = { "Expectected  number of parameters: %g \n",
					      "Stdev of the number of parameters: %g \n",
					      "Number of equivalent replicates  : %g \n" };
	double v[3] = { neffp->expected, neffp->stdev, neffp->eqv_replicates };
	write_values(dir, "neffp", "neffp.dat", labels, v, 3);
	return 0;
}

// ---------------------------------------------------------------------------
// Modes and links

// A mode file: text "%.12f" lines, binary the count then the values.
static void write_mode_file(const char *dir, const char *name, const std::vector<double> &v)
{
	char *path = zarn_output_path(dir, NULL, name);
	FILE *fp = zarn_output_fopen(path, G.binary);
	if (G.binary) {
		// Only the binary form states the length; in text the number of lines gives it.
		zarn_output_write_double(fp, (double) v.size());
		zarn_output_write_doubles(fp, v.data(), v.size());
	} else {
		for (double x : v) {
			fprintf(fp, "%.12f\n", x);
		}
	}
	zarn_output_fclose(fp, path);
	Free(path);
}

int zarn_output_detail_x(const char *dir, double *x, int n)
{
	// A NULL x or a count below 1 gives an empty range, and the file is still written: a lone 0.0
	// count in binary, nothing in text.
	write_mode_file(dir, ".x_mode", std::vector<double>(x, x + (x && n > 0 ? n : 0)));
	return 0;
}

int zarn_output_detail_theta(const char *dir, double ***theta, int n)
{
	std::vector<double> v;
	for (int k = 0; theta && k < n; k++) {
		// Takes the first value behind each hyperparameter's double pointer, so every theta[k] and
		// theta[k][0] must be set.
		v.push_back(theta[k][0][0]);
	}
	write_mode_file(dir, ".theta_mode", v);
	return 0;
}

int zarn_output_linkfunctions(const char *dir, zarn_tp *mb)
{
	const struct {
		zarn_link_func_tp *f;
		const char *name;
	} links[] = {
		{link_probit, "probit"}, {link_tan, "tan"}, {link_cloglog, "cloglog"}, {link_log, "log"},
		{link_logit, "logit"}, {link_identity, "identity"}, {link_sslogit, "sslogit"}, {link_logoffset, "logoffset"},
	};

	char *path = zarn_output_path(dir, NULL, "linkfunctions.names");
	FILE *fp = zarn_output_fopen(path, 0);
	for (int k = 0; k < mb->nds; k++) {
		// Stays in place when a section's link matches no table entry, so each section still gets
		// its line and a new link function needs a row above.
		const char *name = "invalid";
		for (const auto &l : links) {
			if (mb->data_sections[k].predictor_invlinkfunc == l.f) {
				name = l.name;
			}
		}
		fprintf(fp, "%s\n", name);
	}
	zarn_output_fclose(fp, path);
	Free(path);

	// Observation i: the first section whose link is the observation's link.
	path = zarn_output_path(dir, NULL, "linkfunctions.link");
	// Binary whatever G.binary says: a 32-bit count, then one double per observation. Doubles
	// allow NaN for an observation with no link or no matching section.
	fp = zarn_output_fopen(path, 1);
	int N = mb->predictor_ndata;
	zarn_output_write_int(fp, N);
	for (int i = 0; i < N; i++) {
		zarn_link_func_tp *f = (mb->predictor_invlinkfunc ? mb->predictor_invlinkfunc[i] : NULL);
		double idx = NAN;
		for (int k = 0; f && k < mb->nds; k++) {
			if (mb->data_sections[k].predictor_invlinkfunc == f) {
				// Stopping at the first match matters when sections share a link: with logit, log,
				// logit a logit observation gets 0, not 2. The index counts from 0 and points at
				// the lines of "linkfunctions.names".
				idx = k;
				break;
			}
		}
		zarn_output_write_double(fp, idx);
	}
	zarn_output_fclose(fp, path);
	Free(path);
	return 0;
}
