// The LINCOMB sections: one linear combination of the latent field per
// section, read from a binary file (plain or gzip) of named blocks of the
// latent vector, each with 1-based positions and their weights, into the
// record the engine consumes. Blocks are found through the index table.
//
// Record at FILE.OFFSET (int32 and float64 in native byte order):
//   nblocks, then per block: len, name (len bytes and a NUL), npairs,
//   npairs positions, npairs weights.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "error-handler.h"
#include "io.h"
#include "openmp.h"
#include "utils.h"
#include "zarn-model.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Counts taken from the file are read in pieces of this many items, so that
// the memory held follows the bytes that actually arrive.
static const size_t CHUNK = 8192;

// Reads n items of size bytes each, appended to out, piece by piece.
// Returns 0, or the reader's error code after its report.
template <class T> static int read_items(Pronvek_io_tp *io, std::vector<T> &out, size_t n)
{
	size_t done = 0;
	while (done < n) {
		size_t piece = (n - done < CHUNK ? n - done : CHUNK);
		size_t at = out.size();
		out.resize(at + piece);
		int err = Pronvek_io_read(io, out.data() + at, piece * sizeof(T));
		if (err) {
			return err;
		}
		done += piece;
	}
	return 0;
}

static int read_int32(Pronvek_io_tp *io, int32_t *v)
{
	return Pronvek_io_read(io, v, sizeof(int32_t));
}

// The two error lines of a combination, then error 9 through the handler.
static int lincomb_error(const char *secname, const char *what)
{
	fprintf(stderr, "\n\n");
	fprintf(stderr, "*** ERROR ***\tLincomb error for section[%s]\n", secname);
	fprintf(stderr, "*** ERROR ***\t%s\n", what);
	return Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, what);
}

// The combination of the record at offset of file; NULL after a reported error
// (its code in *err).
static Pronvek_lc_tp *read_lincomb(zarn_tp *mb, const char *secname, const char *file, uint64_t offset, int *err)
{
	Pronvek_lc_tp *lc = NULL;
	std::vector<int> idx;
	std::vector<float> weight;
	std::string why;
	int32_t nblocks = 0;
	int all_zero = 1;

	Pronvek_io_tp *io = NULL;
	*err = Pronvek_io_open(&io, file, "rb");
	if (*err) {
		goto done;
	}
	if (offset && Pronvek_io_seek(io, (z_off_t) offset, SEEK_SET) < 0) {
		*err = Pronvek_ERROR_FMT(Pronvek_ERR_FREAD, "cannot seek to offset %llu of file [%s]",
					 (unsigned long long) offset, file);
		goto done;
	}
	if (mb->verbose) {
		printf("\t\tOpen file [%s] at location [%lu]\n", file, (unsigned long) offset);
	}
	if ((*err = read_int32(io, &nblocks))) {
		goto done;
	}
	if (mb->verbose) {
		printf("\t\tNumber of sections [%d]\n", nblocks);
	}

	for (int b = 0; b < nblocks; b++) {
		int32_t len = 0, npairs = 0;
		std::vector<char> name;
		if ((*err = read_int32(io, &len))) {
			goto done;
		}
		if (len < 0) {
			Pronvek_io_close(io);
			zarn_error_general_fmt("zarn_parse_lincomb: section [%s]: block [%d] of file [%s] at offset [%llu] has a "
					       "name of length %d", secname, b, file, (unsigned long long) offset, len);
		}
		if ((*err = read_items(io, name, (size_t) len + 1))) {
			goto done;
		}
		name.back() = '\0';
		if (mb->verbose) {
			printf("\t\t\tSection [%1d] is named [%s]\n", b, name.data());
		}

		int *entry = map_stri_ptr(&mb->idx_hash, name.data());
		if (!entry) {
			Pronvek_io_close(io);
			zarn_error_general_fmt("zarn_parse_lincomb: section [%s]: block [%d] named [%s] in file [%s] at offset "
					       "[%llu] is not a block of the model", secname, b, name.data(), file,
					       (unsigned long long) offset);
		}
		int start = mb->idx_start[*entry], size = mb->idx_n[*entry];
		if (mb->verbose) {
			printf("\t\t\tSection has offset=[%1d] and n=[%1d]\n", start, size);
		}

		if ((*err = read_int32(io, &npairs))) {
			goto done;
		}
		if (npairs < 0) {
			Pronvek_io_close(io);
			zarn_error_general_fmt("zarn_parse_lincomb: section [%s]: block [%d] named [%s] in file [%s] at offset "
					       "[%llu] has npairs = %d", secname, b, name.data(), file,
					       (unsigned long long) offset, npairs);
		}
		if (mb->verbose) {
			printf("\t\t\tnpairs=[%1d]\n", npairs);
		}

		std::vector<int32_t> pos;
		std::vector<double> w;
		if ((*err = read_items(io, pos, npairs))) {
			goto done;
		}
		for (int32_t i : pos) {
			if (i < 1 || i > size) {
				fprintf(stderr, "\n\n");
				fprintf(stderr, "*** ERROR ***\tLincomb error for section[%s]\n", secname);
				fprintf(stderr, "*** ERROR ***\t[%s] has length %1d, but idx=%1d (R-style index) is given\n",
					name.data(), size, i);
				*err = Pronvek_ERROR_FMT(Pronvek_ERR_PARAM, "[%s] has length %1d, but idx=%1d (R-style index) is given",
							 name.data(), size, i);
				goto done;
			}
			idx.push_back(start + i - 1);
		}
		if ((*err = read_items(io, w, npairs))) {
			goto done;
		}
		for (double v : w) {
			weight.push_back((float) v);
			all_zero = all_zero && (v == 0.0);
		}
	}
	Pronvek_io_close(io);
	io = NULL;

	if (nblocks <= 0 || all_zero) {
		*err = lincomb_error(secname, "All weights are zero.");
		goto done;
	}

	lc = Calloc(1, Pronvek_lc_tp);
	lc->n = (int) idx.size();
	lc->idx = Calloc(lc->n, int);
	lc->weight = Calloc(lc->n, float);
	memcpy(lc->idx, idx.data(), idx.size() * sizeof(int));
	memcpy(lc->weight, weight.data(), weight.size() * sizeof(float));
	Pronvek_qsorts(lc->idx, lc->n, sizeof(int), lc->weight, sizeof(float), NULL, 0, Pronvek_icmp);
	{
		int T = Pronvek_MAX_THREADS();
		lc->tinfo = Calloc((size_t) T * T, Pronvek_lc_tinfo_tp);
		for (int t = 0; t < T * T; t++) {
			lc->tinfo[t].from_idx = lc->tinfo[t].to_idx = -1;
			lc->tinfo[t].from_idx_mapped = lc->tinfo[t].to_idx_mapped = -1;
		}
	}

done:
	if (io) {
		Pronvek_io_close(io);
	}
	return lc;
}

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
	mb->lc_dir[k] = zarn_block_dir(ini, secname, "zarn_parse_lincomb");
	mb->lc_lc[k] = NULL;
	mb->lc_output[k] = NULL;
	if (mb->verbose) {
		printf("\tzarn_parse_lincomb...\n\t\tsecname = [%s]\n", secname);
	}

	const char *file = zarn_get_string(ini, secname, "FILENAME", NULL);
	zarn_context_key("FILENAME", file);
	if (!file) {
		zarn_error_missing_required_field("zarn_parse_lincomb", secname, "filename");
	}
	double off = zarn_get_double(ini, secname, "FILE.OFFSET", 0.0);
	// Offsets are whole bytes that the 64-bit seek can reach.
	if (!(off >= 0.0 && off < 9.2e18) || off != floor(off)) {
		zarn_error_general_fmt("zarn_parse_lincomb: section [%s]: FILE.OFFSET = %g is not a byte offset", secname, off);
	}
	uint64_t offset = (uint64_t) off;
	if (mb->verbose) {
		printf("\t\tfilename [%s]\n", file);
		printf("\t\tfile.offset [%lu]\n", (unsigned long) offset);
	}

	mb->lc_order[k] = zarn_get_double(ini, secname, "LINCOMB.ORDER", -1.0);
	if (!(mb->lc_order[k] >= 0.0)) {
		zarn_error_general_fmt("zarn_parse_lincomb: section [%s]: LINCOMB.ORDER = %g, but it must be 0 or more",
				       secname, mb->lc_order[k]);
	}
	mb->lc_prec[k] = zarn_get_double(ini, secname, "PRECISION", 1.0e9);
	if (mb->verbose) {
		printf("\t\tprecision [%g]\n", mb->lc_prec[k]);
	}

	int err = 0;
	zarn_context_key("FILENAME", file);
	Pronvek_lc_tp *lc = read_lincomb(mb, secname, file, offset, &err);
	if (!lc) {
		return Pronvek_ERR_PARAM;
	}
	if (mb->verbose) {
		printf("\t\tNumber of non-zero weights [%1d]\n", lc->n);
		printf("\t\tLincomb = \tidx \tweight\n");
		for (int i = 0; i < (lc->n < 20 ? lc->n : 20); i++) {
			printf("\t\t\t%6d \t\t%.10f\n", lc->idx[i], lc->weight[i]);
		}
	}

	mb->lc_lc[k] = lc;
	zarn_parse_output(mb, ini, sec, &mb->lc_output[k]);
	mb->nlc = n;
	return 0;
}
