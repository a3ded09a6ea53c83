// The MODE section (starting hyperparameters and latent field, from binary
// files or an inline list), the UPDATE section (the hyperparameter posterior
// of an earlier fit, from a one-column matrix file) and the EXPERT section
// (Gaussian-data check, manual CPO, a joint prior through R).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "error-handler.h"
#include "zarn-model.h"

// Fills fields of the model record mb from ini sections, one parser per kind of section. The mode
// parser gets its arrays through read_binary_vector, while the update parser loads a whole matrix,
// checks its shape and cuts it into a new zarn_update_tp. Bad files go to zarn_error_general_fmt,
// and the code after such a call relies on it not returning, so the checks stand ahead of the
// allocations and copies that depend on them.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Reads a binary vector file (int32 count, then count float64) into a new
// array. Returns 0, or 1 when the file cannot be opened. The count is checked
// against the file's size before anything is allocated; a negative count or a
// file shorter than its count ends the run.
static int read_binary_vector(const char *fnm, const char *key, double **x, int *n)
{
	// A failed open is the one problem handed back to the caller, with *x and *n left as they
	// were. The mode parser uses it to tell a file name from inline numbers.
	FILE *fp = fopen(fnm, "rb");
	if (!fp) {
		return 1;
	}

	// The size is -1 when the seek or ftell fails, and the too-short error below then catches it.
	// Casting sizeof to long keeps that comparison signed; as an unsigned value, -1 would pass as
	// a huge size.
	long size = -1;
	if (fseek(fp, 0L, SEEK_END) == 0) {
		size = ftell(fp);
	}
	rewind(fp);
	int32_t count = -1;
	if (size < (long) sizeof(int32_t) || fread(&count, sizeof(int32_t), 1, fp) != 1) {
		fclose(fp);
		zarn_error_general_fmt("zarn_parse_mode: %s file [%s] is too short to hold its count", key, fnm);
	}
	// Dividing the bytes left avoids multiplying an unchecked count. For a count of 3, a file of
	// 28 bytes gives 24 / 8 = 3 and passes, while 27 bytes give 23 / 8 = 2 and end the run. Extra
	// bytes after the values are accepted.
	if (count < 0 || (size - (long) sizeof(int32_t)) / (long) sizeof(double) < (long) count) {
		fclose(fp);
		zarn_error_general_fmt("zarn_parse_mode: %s file [%s] of %ld bytes cannot hold the %d values its count gives", key,
			   fnm, size, (int) count);
	}

	// A count of 0 is valid and gives a NULL array, so callers must go by the count.
	double *v = (count ? Calloc(count, double) : NULL);
	if (count && fread(v, sizeof(double), (size_t) count, fp) != (size_t) count) {
		fclose(fp);
		zarn_error_general_fmt("zarn_parse_mode: %s file [%s]: fail to read %d values", key, fnm, (int) count);
	}
	fclose(fp);
	*x = v;
	*n = count;
	return 0;
}

int zarn_parse_mode(zarn_tp *mb, dictionary *ini, int sec)
{
	const char *secname = iniparser_getsecname(ini, sec);

	if (mb->verbose) {
		printf("\tzarn_parse_mode...\n");
	}

	// The restart file's values, if any, give way to this section's.
	Free(mb->theta_file);
	mb->ntheta_file = 0;
	mb->reuse_mode = 0;
	const char *theta = zarn_get_string(ini, secname, "THETA", NULL);
	if (theta) {
		// THETA is tried as a file name first and parsed as numbers only when that open fails. An
		// inline value such as 4.2 would therefore be read as a file if one of that name existed.
		if (read_binary_vector(theta, "THETA", &mb->theta_file, &mb->ntheta_file) == 0) {
			mb->reuse_mode = 1;
		} else {
			zarn_sread_doubles_q(&mb->theta_file, &mb->ntheta_file, theta);
			mb->reuse_mode = (mb->ntheta_file > 0);
		}
	}
	if (mb->verbose) {
		if (mb->ntheta_file) {
			printf("\tUse mode in section[%s]\n", secname);
			printf("\t\ttheta = ");
			for (int i = 0; i < mb->ntheta_file; i++) {
				printf(" %.4g", mb->theta_file[i]);
			}
			printf("\n");
		} else {
			printf("\tDid not find any mode in section[%s]\n", secname);
		}
	}

	const char *x = zarn_get_string(ini, secname, "X", NULL);
	if (x) {
		if (read_binary_vector(x, "X", &mb->x_file, &mb->nx_file)) {
			zarn_error_general_fmt("zarn_parse_mode: section [%s]: X file [%s] cannot be opened for reading", secname, x);
		}
		if (mb->verbose) {
			printf("\t\tx = ");
			for (int i = 0; i < mb->nx_file && i < 20; i++) {
				printf(" %.4g", mb->x_file[i]);
			}
			printf(" ...\n");
		}
	}

	mb->reuse_mode_but_restart = zarn_get_boolean(ini, secname, "RESTART", 0);
	mb->fixed_mode = zarn_get_boolean(ini, secname, "FIXED", 0);
	if (mb->verbose) {
		printf("\t\tRestart = %1d\n", mb->reuse_mode_but_restart);
		printf("\t\tFixed mode= %1d\n", mb->fixed_mode);
	}
	return 0;
}

int zarn_parse_update(zarn_tp *mb, dictionary *ini, int sec, int)
{
	const char *secname = iniparser_getsecname(ini, sec);
	const char *fnm = zarn_get_string(ini, secname, "FILENAME", NULL);
	zarn_context_key("FILENAME", fnm);

	if (mb->verbose) {
		printf("\tzarn_parse_update...\n\t\tsection[%s]\n\t\tfilename[%s]\n", secname, fnm ? fnm : "(null)");
	}
	if (!fnm) {
		return 0;
	}

	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(fnm, 0, -1);
	if (!M) {
		zarn_error_general_fmt("zarn_parse_update: section [%s]: fail to read file [%s]", secname, fnm);
	}

	// The shape comes first: one column of 1 + 4 n + n^2 rows for the n of row 0.
	double v = (M->nrow >= 1 && M->ncol == 1 ? Pronvek_matrix_get(0, 0, M) : -1.0);
	// NaN fails the comparisons and is rejected along with values out of range. The upper bound
	// keeps the cast to int defined and n * n well inside 64 bits.
	if (M->nrow < 1 || M->ncol != 1 || !(v > -1.0 && v < 1.0e6)) {
		zarn_error_general_fmt("zarn_parse_update: section [%s]: file [%s] must be one column whose first row holds "
			   "ntheta >= 0; it has %d rows and %d columns", secname, fnm, M->nrow, M->ncol);
	}
	int n = (int) v;
	// For ntheta = 2 this gives 1 + 8 + 4 = 13 rows: the count in row 0, the mode in 1-2, the
	// positive and negative corrections in 3-4 and 5-6, the square roots of the eigenvalues in 7-8
	// and the eigenvectors in 9-12.
	int64_t rows = 1 + 4 * (int64_t) n + (int64_t) n * n;
	if ((int64_t) M->nrow != rows) {
		zarn_error_general_fmt("zarn_parse_update: section [%s]: file [%s] has %d rows, but ntheta = %d needs %ld", secname,
			   fnm, M->nrow, n, (long) rows);
	}

	zarn_update_tp *u = Calloc(1, zarn_update_tp);
	u->ntheta = n;
	if (mb->verbose) {
		printf("\t\tntheta = %1d\n", n);
	}
	if (n > 0) {
		u->theta_mode = Calloc(n, double);
		u->stdev_corr_pos = Calloc(n, double);
		u->stdev_corr_neg = Calloc(n, double);
		u->sqrt_eigen_values = gsl_vector_calloc((size_t) n);
		u->eigenvectors = gsl_matrix_calloc((size_t) n, (size_t) n);
	}
	// The order of this table is the order in the file, because one row counter runs on through
	// these blocks and the loops after them. Moving an entry would load the wrong values without
	// an error.
	struct {
		double *x;
		const char *fmt;
	} blocks[] = {
		{u->theta_mode, "\t\ttheta.mode[%1d] = %.10g\n"},
		{u->stdev_corr_pos, "\t\tstdev.corr.pos[%1d] = %.10g\n"},
		{u->stdev_corr_neg, "\t\tstdev.corr.neg[%1d] = %.10g\n"},
	};
	int row = 1;
	for (const auto &blk : blocks) {
		for (int i = 0; i < n; i++, row++) {
			blk.x[i] = Pronvek_matrix_get(row, 0, M);
			if (mb->verbose) {
				printf(blk.fmt, i, blk.x[i]);
			}
		}
	}
	for (int i = 0; i < n; i++, row++) {
		gsl_vector_set(u->sqrt_eigen_values, (size_t) i, Pronvek_matrix_get(row, 0, M));
		if (mb->verbose) {
			printf("\t\tsqrt.eigen.values[%1d] = %.10g\n", i, gsl_vector_get(u->sqrt_eigen_values, (size_t) i));
		}
	}
	// Eigenvectors are stored one after another, and vector l becomes column l. For ntheta = 2,
	// rows 9 to 12 go to (0,0), (1,0), (0,1) and (1,1).
	for (int l = 0; l < n; l++) {
		for (int i = 0; i < n; i++, row++) {
			gsl_matrix_set(u->eigenvectors, (size_t) i, (size_t) l, Pronvek_matrix_get(row, 0, M));
			if (mb->verbose) {
				printf("\t\teigenvectors[%1d,%1d] = %.10g\n", i, l,
				       gsl_matrix_get(u->eigenvectors, (size_t) i, (size_t) l));
			}
		}
	}
	Pronvek_matrix_free(M);
	mb->update = u;
	return 0;
}

int zarn_parse_expert(zarn_tp *mb, dictionary *ini, int sec)
{
	const char *secname = iniparser_getsecname(ini, sec);

	if (mb->verbose) {
		printf("\tzarn_parse_expert...\n\t\tsection[%s]\n", secname);
	}
	mb->expert_disable_gaussian_check = zarn_get_int(ini, secname, "DISABLE.GAUSSIAN.CHECK", 0);
	if (mb->verbose) {
		printf("\t\t\tdisable.gaussian.check=[%1d]\n", mb->expert_disable_gaussian_check);
	}

	mb->cpo_manual = zarn_get_int(ini, secname, "CPO.MANUAL", 0);
	zarn_sread_ints_q(&mb->cpo_idx, &mb->cpo_idx_n, zarn_get_string(ini, secname, "CPO.IDX", NULL));
	if (mb->verbose) {
		printf("\t\t\tcpo.manual=[%1d]\n", mb->cpo_manual);
		for (int i = 0; i < mb->cpo_idx_n; i++) {
			printf("\t\t\tcpo.idx=[%1d]\n", mb->cpo_idx[i]);
		}
	}

	const char *R_HOME = zarn_get_string(ini, secname, "JP.R_HOME", NULL);
	const char *Rfile = zarn_get_string(ini, secname, "JP.RFILE", NULL);
	const char *RData = zarn_get_string(ini, secname, "JP.RDATA", NULL);
	const char *func = zarn_get_string(ini, secname, "JP.FUNC", NULL);
	if (mb->verbose) {
		printf("\t\t\tjp.R_HOME=[%s]\n", R_HOME ? R_HOME : "(null)");
		printf("\t\t\tjp.Rfile=[%s]\n", Rfile ? Rfile : "(null)");
		if (RData) {
			printf("\t\t\tjp.RData=[%s]\n", RData);
		} else {
			printf("\t\t\tjp.RData=NULL\n");
		}
		printf("\t\t\tjp.func=[%s]\n", func ? func : "(null)");
	}
	if (!func) {
		mb->jp = NULL;
		return 0;
	}
	// JP.FUNC turns the joint prior on, and it then needs both the R file and R_HOME. A failure
	// here returns an error code and leaves mb->jp unchanged.
	if (!(Rfile && R_HOME)) {
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `Rfile && R_HOME' is not TRUE");
		return Pronvek_ERR_PARAM;
	}
	zarn_jp_tp *jp = Calloc(1, zarn_jp_tp);
	jp->R_HOME = Pronvek_strdup(R_HOME);
	jp->Rfile = Pronvek_strdup(Rfile);
	jp->RData = Pronvek_strdup(RData);
	jp->func = Pronvek_strdup(func);
	mb->jp = jp;
	return 0;
}
