// The model fingerprint: a SHA-1 digest (FIPS 180-1, libcrypto's SHA1_Init,
// SHA1_Update and SHA1_Final) of the model file followed by every distinct data
// file that the model file names, and the restart-mode file ".zarn-mode" that
// holds a fingerprint with the hyperparameters of an earlier mode. The direct
// functions need neither libcrypto's configuration file nor its provider set-up,
// which the EVP interface reads and builds on first use (milliseconds per run).
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

// Declared deprecated by OpenSSL 3, still part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "error-handler.h"
#include "zarn-model.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

static const char *const zarn_mode_file = ".zarn-mode";

// Keys whose values name data files that enter the fingerprint.
static const char *const data_file_keys[] = { "FILENAME", "OFFSET", "COVARIATES", "WEIGHTS", "CMATRIX", "GRAPH",
					      "LOCATIONS", "X", "THETA", "AEXT", "EXTRACONSTRAINT" };

// Feeds everything left on fp to ctx, in blocks of 16384 bytes. Returns 0, or 1 on a read error.
static int feed_stream(SHA_CTX *ctx, FILE *fp)
{
	unsigned char buf[16384];
	size_t got;

	while ((got = fread(buf, 1, sizeof(buf), fp)) > 0) {
		SHA1_Update(ctx, buf, got);
	}
	return ferror(fp) ? 1 : 0;
}

// Feeds the file's bytes to ctx. Returns 0, or 1 when it cannot be read. A
// file that exists but is not a regular file (a directory, a device such as
// /dev/zero, a FIFO) ends the run: it would be read without end, or once
// here and not again by its reader. The open does not wait for a FIFO's writer.
//   what : the key that names the file ("section|key"), or NULL for the model file
static int feed_file(SHA_CTX *ctx, const char *path, const char *model, const char *what)
{
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		return 1;
	}
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		if (what) {
			std::string sec(what), key;
			size_t bar = sec.find('|');
			key = sec.substr(bar + 1);
			sec.resize(bar);
			zarn_error_general_fmt("zarn_inifile_sha1: model file [%s]: section [%s] key [%s]: [%s] is not a "
					       "regular file", model, sec.c_str(), key.c_str(), path);
		}
		zarn_error_general_fmt("zarn_inifile_sha1: model file [%s] is not a regular file", path);
	}
	FILE *fp = fdopen(fd, "rb");
	if (!fp) {
		close(fd);
		return 1;
	}
	int rc = feed_stream(ctx, fp);
	fclose(fp);
	return rc;
}

static int is_data_file_key(const char *entry)
{
	const char *bar = strchr(entry, '|');
	if (!bar) {
		return 0;
	}
	for (const char *k : data_file_keys) {
		if (!strcasecmp(bar + 1, k)) {
			return 1;
		}
	}
	return 0;
}

unsigned char *zarn_inifile_sha1(const char *filename)
{
	unsigned char *sha1 = Calloc(ZARN_SHA1_LEN + 1, unsigned char);
	SHA_CTX ctx;
	int ok = (SHA1_Init(&ctx) == 1);

	ok = ok && filename && feed_file(&ctx, filename, filename, NULL) == 0;

	dictionary *d = (ok ? iniparser_load(filename) : NULL);
	ok = ok && d;
	if (ok) {
		std::set<std::string> seen;
		for (int i = 0; ok && i < d->size; i++) {
			if (!d->key[i] || !d->val[i] || !is_data_file_key(d->key[i])) {
				continue;
			}
			const char *name = dictionary_replace_variables(d, d->val[i]);
			if (seen.insert(name).second) {
				ok = (feed_file(&ctx, name, filename, d->key[i]) == 0);
			}
		}
	}
	iniparser_freedict(d);

	unsigned char md[SHA_DIGEST_LENGTH];
	if (SHA1_Final(md, &ctx) == 1 && ok) {
		memcpy(sha1, md, ZARN_SHA1_LEN);
	}
	return sha1;
}

unsigned char *zarn_fp_sha1(FILE *fp)
{
	unsigned char *sha1 = Calloc(ZARN_SHA1_LEN + 1, unsigned char);
	SHA_CTX ctx;
	unsigned char md[SHA_DIGEST_LENGTH];

	if (fp && SHA1_Init(&ctx) == 1) {
		int ok = (feed_stream(&ctx, fp) == 0);
		if (SHA1_Final(md, &ctx) == 1 && ok) {
			memcpy(sha1, md, ZARN_SHA1_LEN);
		}
	}
	return sha1;
}

void zarn_print_sha1(FILE *fp, const unsigned char *sha1)
{
	for (int i = 0; i < ZARN_SHA1_LEN; i++) {
		fprintf(fp, "%02x", sha1[i]);
	}
	fprintf(fp, "\n");
}

int zarn_read_theta_sha1(unsigned char **sha1, double **theta, int *ntheta)
{
	*sha1 = NULL;
	*theta = NULL;
	*ntheta = 0;

	FILE *fp = fopen(zarn_mode_file, "r");
	if (!fp) {
		return 0;
	}

	unsigned char *s = Calloc(ZARN_SHA1_LEN + 1, unsigned char);
	double *t = NULL;
	int ok = 1, n = 0;
	for (int i = 0; ok && i < ZARN_SHA1_LEN; i++) {
		unsigned int byte;
		ok = (fscanf(fp, "%02x", &byte) == 1);
		s[i] = (unsigned char) byte;
	}
	ok = ok && fscanf(fp, "%d", &n) == 1;
	if (ok && n > 0) {
		t = Calloc(n, double);
		for (int i = 0; ok && i < n; i++) {
			ok = (fscanf(fp, "%lf", &t[i]) == 1);
		}
	}
	fclose(fp);

	if (!ok) {
		Free(s);
		Free(t);
		return 0;
	}
	*sha1 = s;
	*theta = t;
	*ntheta = (n > 0 ? n : 0);
	return 0;
}

int zarn_output_detail_theta_sha1(const unsigned char *sha1, double ***theta, int ntheta)
{
	FILE *fp = fopen(zarn_mode_file, "w");
	if (!fp) {
		return 1;
	}
	zarn_print_sha1(fp, sha1);
	fprintf(fp, "%d\n", ntheta);
	for (int i = 0; i < ntheta; i++) {
		fprintf(fp, "%.12f\n", theta[i][0][0]);
	}
	return (fclose(fp) == 0 ? 0 : 1);
}
