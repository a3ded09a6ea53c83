// The writer of one result block: a folder describing a vector of marginals
// (summaries, densities at the output layout, the symmetric distance to the
// Gaussian, quantiles, modes, distribution function), each element optionally
// carried to a user scale by a map or its inverse link; the moments of a
// transformed marginal on a fixed grid; the companion files of a block
// ("size.dat", "NAMES", "hyperid.dat", "id-names.dat"); and the writers of the
// combined graph, its factorisation report and of dense matrices.
#include <math.h>
#include <omp.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bitmap.h"
#include "error-handler.h"
#include "graph.h"
#include "openmp.h"
#include "problem-setup.h"
#include "zarn-output.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// The transform of one element: a map, an inverse link, or none.
typedef struct {
	zarn_map_func_tp *map;
	void *map_arg;
	zarn_transform_func_tp *link;
} transform_tp;

static int has_transform(const transform_tp *t)
{
	return (t->map || (t->link && t->link->func));
}

static double transform(const transform_tp *t, double u, int mode)
{
	if (t->map) {
		return t->map(u, mode, t->map_arg);
	}
	if (t->link && t->link->func) {
		return t->link->func(u, mode, t->link->arg, t->link->cov);
	}
	return (mode == ZARN_MAP_FORWARD || mode == ZARN_MAP_BACKWARD ? u : 1.0);
}

static int increasing(const transform_tp *t)
{
	return (!has_transform(t) || transform(t, 0.0, ZARN_MAP_INCREASING) != 0.0);
}

int zarn_computed(Pronvek_density_tp **density, int n)
{
	if (!density || n < 1) {
		return 0;
	}
	for (int i = 0; i < n; i++) {
		if (density[i]) {
			return 1;
		}
	}
	return 0;
}

int zarn_integrate_func(double *d_mean, double *d_stdev, double *d_mode, Pronvek_density_tp *density,
			zarn_map_func_tp *map, void *map_arg, zarn_transform_func_tp *link)
{
	transform_tp t = { map, map_arg, link };
	if (!has_transform(&t)) {
		*d_mean = density->user_mean;
		*d_stdev = density->user_stdev;
		*d_mode = density->user_mode;
		return 0;
	}

	int K = 4 * Pronvek_faster_integration_np;
	std::vector<double> x((size_t) K), ld((size_t) K), g((size_t) K);
	double h = (density->x_max - density->x_min) / (K - 1.0);
	for (int i = 0; i < K; i++) {
		x[i] = density->x_min + i * h;
	}
	Pronvek_evaluate_nlogdensity(ld.data(), x.data(), K, density);
	for (int i = 0; i < K; i++) {
		g[i] = transform(&t, Pronvek_density_std2user(density, x[i]), ZARN_MAP_FORWARD);
	}

	// Simpson's weights 1, 4, 2, ..., 4, 1; the common factor h/3 cancels.
	double s0 = 0.0, s1 = 0.0, s2 = 0.0;
	for (int i = 0; i < K; i++) {
		double w = (i == 0 || i == K - 1 ? 1.0 : (i % 2 ? 4.0 : 2.0));
		double e = w * exp(ld[i]);
		s0 += e;
		s1 += e * g[i];
		s2 += e * g[i] * g[i];
	}
	double mean = s1 / s0, var = s2 / s0 - mean * mean;
	*d_mean = mean;
	*d_stdev = sqrt(var > 0.0 ? var : 0.0);

	// The mode of the transformed variable: the largest log-density on the
	// interior points, refined by the parabola through it and its neighbours.
	std::vector<double> r((size_t) K);
	for (int i = 0; i < K; i++) {
		double u = Pronvek_density_std2user(density, x[i]);
		r[i] = ld[i] - log(fabs(transform(&t, u, ZARN_MAP_DERIVATIVE)));
	}
	int k = 1;
	double best = -INFINITY;
	for (int i = 1; i < K - 1; i++) {
		if (r[i] > best) {
			best = r[i];
			k = i;
		}
	}
	double g1 = g[k - 1], g2 = g[k], g3 = g[k + 1], r1 = r[k - 1], r2 = r[k], r3 = r[k + 1];
	double num = r1 * (g2 * g2 - g3 * g3) + r2 * (g3 * g3 - g1 * g1) + r3 * (g1 * g1 - g2 * g2);
	double den = r1 * (g2 - g3) + r2 * (g3 - g1) + r3 * (g1 - g2);
	// Three equal values (or collinear ones) have no vertex: the middle point.
	*d_mode = (den != 0.0 && isfinite(num / den) ? 0.5 * num / den : g2);
	return 0;
}

// ---------------------------------------------------------------------------
// The block

// What one writer of a block needs.
typedef struct {
	int n;
	int first, last;		       // the writers cover elements first to last - 1
	int period;			       // labels repeat after this many elements
	double *locations;
	int binary;
	zarn_map_func_tp *map;
	void *map_arg;
	zarn_transform_func_tp **links;
} block_tp;

static transform_tp element_transform(const block_tp *b, int i)
{
	transform_tp t = { b->map, b->map_arg, (b->map || !b->links ? NULL : b->links[i]) };
	return t;
}

// The label of element i: a location ("%g", with a trailing blank when
// blank is set) or the index ("%1d "); binary one double.
static void write_label(FILE *fp, const block_tp *b, int i, int blank)
{
	double label = (b->locations ? b->locations[i % b->period] : (double) i);
	if (b->binary) {
		zarn_output_write_double(fp, label);
	} else if (b->locations) {
		fprintf(fp, blank ? "%g " : "%g", label);
	} else {
		fprintf(fp, "%1d ", i);
	}
}

// Opens dir/sdir/name for writing; prints a progress line when asked.
static FILE *open_block_file(const char *dir, const char *sdir, const char *name, int binary, int progress, char **path)
{
	*path = zarn_output_path(dir, sdir, name);
	if (progress) {
#pragma omp critical
		printf("\t\tstore results in [%s]\n", *path);
	}
	return zarn_output_fopen(*path, binary);
}

// A one-line text file of the block.
static void write_text_file(const char *dir, const char *sdir, const char *name, const char *text)
{
	char *path = zarn_output_path(dir, sdir, name);
	FILE *fp = zarn_output_fopen(path, 0);
	fprintf(fp, "%s\n", text);
	zarn_output_fclose(fp, path);
	Free(path);
}

// Opens d (may be NULL) for reading its distribution and quantiles when it is
// held, as the node marginals are: 1 when it was opened here and is to be
// closed after use, so that only the elements being written are open.
static int open_element(Pronvek_density_tp *d)
{
	int opened = 0;
	Pronvek_density_open(d, &opened);
	return opened;
}

// "summary.dat" / "summary-gaussian.dat".
static void write_summary(FILE *fp, const block_tp *b, Pronvek_density_tp **d, const double *mean, const double *sd)
{
	for (int i = b->first; i < b->last; i++) {
		double m = (d[i] ? mean[i] : NAN), s = (d[i] ? sd[i] : NAN);
		if (b->binary) {
			write_label(fp, b, i, 0);
			zarn_output_write_double(fp, m);
			zarn_output_write_double(fp, s);
		} else if (b->locations) {
			fprintf(fp, "%g %.8g %.8g\n", b->locations[i % b->period], m, s);
		} else {
			// One blank after the index, as after a location (the shared
			// index label carries its own trailing blank).
			fprintf(fp, "%1d %.8g %.8g\n", i, m, s);
		}
	}
}

// "marginal-densities.dat" / "marginal-densities-gaussian.dat": (value,
// density) at the output layout of each element, on the reported scale.
static void write_densities(FILE *fp, const block_tp *b, Pronvek_density_tp **d, int gaussian)
{
	for (int i = b->first; i < b->last; i++) {
		write_label(fp, b, i, gaussian && d[i]);
		if (!d[i]) {
			if (b->binary) {
				zarn_output_write_double(fp, 3.0);
			}
			for (int k = 0; k < 3; k++) {
				if (b->binary) {
					zarn_output_write_double(fp, NAN);
					zarn_output_write_double(fp, NAN);
				} else {
					fprintf(fp, " %.6g %.6g", NAN, NAN);
				}
			}
			if (!b->binary) {
				fprintf(fp, "\n");
			}
			continue;
		}
		transform_tp t = element_transform(b, i);
		double *x = NULL;
		int nx = 0;
		Pronvek_density_layout_x(&x, &nx, d[i]);
		std::vector<double> dens((size_t) nx);
		Pronvek_evaluate_ndensity(dens.data(), x, nx, d[i]);
		if (b->binary) {
			zarn_output_write_double(fp, (double) nx);
		}
		for (int k = 0; k < nx; k++) {
			double u = Pronvek_density_std2user(d[i], x[k]), dd = dens[k] / d[i]->std_stdev;
			if (has_transform(&t)) {
				dd /= fabs(transform(&t, u, ZARN_MAP_DERIVATIVE));
				u = transform(&t, u, ZARN_MAP_FORWARD);
			}
			if (b->binary) {
				zarn_output_write_double(fp, u);
				zarn_output_write_double(fp, dd);
			} else {
				fprintf(fp, " %.6g %.6g", u, dd);
			}
		}
		if (!b->binary) {
			fprintf(fp, "\n");
		}
		Free(x);
	}
}

// "symmetric-kld.dat": the distance of each marginal to its Gaussian
// marginal, or, without those, to the normal of its own standardisation. The
// distance does not depend on the transform: with known set it is read from
// there, else computed and, with store set, kept there.
static void write_kld(FILE *fp, const block_tp *b, Pronvek_density_tp **d, Pronvek_density_tp **gd, int has_g,
		      const double *known, double *store)
{
	for (int i = b->first; i < b->last; i++) {
		double kld = NAN;
		if (known) {
			kld = known[i];
		} else if (has_g) {
			if (d[i] && gd[i]) {
				Pronvek_mkld_sym(&kld, gd[i], d[i]);
			}
		} else if (d[i]) {
			// The distance reads the user-scale moments alone: those of the
			// normal of d's standardisation are its centre and scale.
			Pronvek_density_tp g;
			memset(&g, 0, sizeof(g));
			g.type = Pronvek_DENSITY_TYPE_GAUSSIAN;
			g.user_mean = d[i]->std_mean;
			g.user_stdev = d[i]->std_stdev;
			Pronvek_mkld_sym(&kld, d[i], &g);
		}
		if (store) {
			store[i] = kld;
		}
		write_label(fp, b, i, 1);
		if (b->binary) {
			zarn_output_write_double(fp, kld);
		} else {
			fprintf(fp, "%.6g\n", kld);
		}
	}
}

// "quantiles*.dat" (quantile 1) and "cdf*.dat" (quantile 0): for each of the
// np probabilities (points) the pair on the reported scale.
static void write_pairs(FILE *fp, const block_tp *b, Pronvek_density_tp **d, const double *p, int np, int quantile)
{
	for (int i = b->first; i < b->last; i++) {
		write_label(fp, b, i, 1);
		if (b->binary) {
			zarn_output_write_double(fp, (double) np);
		}
		transform_tp t = element_transform(b, i);
		int inc = increasing(&t), tr = has_transform(&t);
		int opened = open_element(d[i]);
		for (int k = 0; k < np; k++) {
			double first = NAN, second = NAN;
			if (d[i] && quantile) {
				double q = 0.0;
				Pronvek_density_Pinv(&q, d[i], inc ? p[k] : 1.0 - p[k]);
				double u = Pronvek_density_std2user(d[i], q);
				first = p[k];
				second = (tr ? transform(&t, u, ZARN_MAP_FORWARD) : u);
			} else if (d[i]) {
				double P = 0.0;
				Pronvek_density_P(&P, d[i], Pronvek_density_user2std(d[i], p[k]));
				first = (tr ? transform(&t, p[k], ZARN_MAP_FORWARD) : p[k]);
				second = (inc ? P : 1.0 - P);
			}
			if (b->binary) {
				zarn_output_write_double(fp, first);
				zarn_output_write_double(fp, second);
			} else {
				fprintf(fp, " %g %g", first, second);
			}
		}
		if (opened) {
			Pronvek_density_close(d[i]);
		}
		if (!b->binary) {
			fprintf(fp, "\n");
		}
	}
}

// "mode.dat" (label, 1, NaN, mode in binary) / "mode-gaussian.dat" (label, 1, mode).
static void write_mode(FILE *fp, const block_tp *b, Pronvek_density_tp **d, const double *mode, int gaussian)
{
	for (int i = b->first; i < b->last; i++) {
		write_label(fp, b, i, 1);
		double m = (d[i] ? mode[i] : NAN);
		if (b->binary) {
			zarn_output_write_double(fp, 1.0);
			if (!gaussian) {
				zarn_output_write_double(fp, NAN);
			}
			zarn_output_write_double(fp, m);
		} else {
			fprintf(fp, " %g\n", m);
		}
	}
}

// Threads for the per-element work of a block of n elements: all of them for
// a large block, one for a small one. Output tasks run side by side, so the
// nested team gets its own threads.
static int block_threads(int n)
{
	return (n >= 4096 ? Pronvek_MAX_THREADS() : 1);
}

// Writes the rows of elements b->first to b->last - 1 to fp in order, the
// rows of each chunk of elements formed on its own thread in a memory stream,
// with the threads of the whole block (b->n elements). The bytes are those of
// one writer over the whole range.
template <typename Rows> static void write_rows_parallel(FILE *fp, const block_tp *b, Rows rows)
{
	const int chunk = 128;
	int nt = block_threads(b->n);
	if (nt <= 1) {
		rows(fp, b);
		return;
	}
	int nchunks = (b->last - b->first + chunk - 1) / chunk;
	int round = 8 * nt;		       // chunks held in memory at once
	std::vector<char *> buf((size_t) round);
	std::vector<size_t> len((size_t) round);
	for (int c0 = 0; c0 < nchunks; c0 += round) {
		int c1 = std::min(nchunks, c0 + round);
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt)
		for (int c = c0; c < c1; c++) {
			block_tp part = *b;
			part.first = b->first + c * chunk;
			part.last = std::min(b->last, part.first + chunk);
			char *&p = buf[(size_t) (c - c0)];
			size_t &l = len[(size_t) (c - c0)];
			p = NULL;
			l = 0;
			FILE *mem = open_memstream(&p, &l);
			Pronvek_ASSUME(mem);
			rows(mem, &part);
			fclose(mem);
		}
		for (int c = c0; c < c1; c++) {
			fwrite(buf[(size_t) (c - c0)], 1, len[(size_t) (c - c0)], fp);
			free(buf[(size_t) (c - c0)]);
		}
	}
}

// The files of one block over shared densities, and what its writers need.
typedef struct {
	const char *sdir;
	zarn_output_tp *output;
	int progress;
	block_tp b;
	std::vector<double> mean, sd, mode, gmean, gsd, gmode;
	FILE *fp[11];
	char *path[11];
	const double *known_kld;
	double *store_kld;
} view_tp;

// The files a block can hold: kind 0 densities, 1 Gaussian marginals; file 0
// summary, 1 densities, 2 kld, 3 quantiles, 4 mode, 5 cdf.
static const struct {
	const char *name;
	int kind;
	int file;
} block_files[] = {
	{"summary.dat", 0, 0},	       {"summary-gaussian.dat", 1, 0},
	{"marginal-densities.dat", 0, 1}, {"marginal-densities-gaussian.dat", 1, 1},
	{"symmetric-kld.dat", 0, 2},      {"quantiles.dat", 0, 3},
	{"quantiles-gaussian.dat", 1, 3}, {"mode.dat", 0, 4},
	{"mode-gaussian.dat", 1, 4},      {"cdf.dat", 0, 5},
	{"cdf-gaussian.dat", 1, 5},
};
static const int block_nfiles = (int) (sizeof(block_files) / sizeof(block_files[0]));

static int file_wanted(const zarn_output_tp *output, const char *sdir, int file)
{
	switch (file) {
	case 0:
		return output->summary;
	case 1:
		return output->return_marginals || !strncmp(sdir, "hyperparameter", 13);
	case 2:
		return output->kld;
	case 3:
		return output->nquantiles > 0;
	case 4:
		return output->mode;
	default:
		return output->ncdf > 0;
	}
}

// Makes the block's folder, its "N", "TAG" and "MODEL" files, and opens the
// files it is to hold; *kld as for zarn_output_detail_kld.
static void view_begin(view_tp *v, const char *dir, const char *tag, const char *modelname, int has[2], double **kld)
{
	int n = v->b.n;
	for (auto *a : { &v->mean, &v->sd, &v->gmean, &v->gsd }) {
		a->assign((size_t) (n > 0 ? n : 1), 0.0);
	}
	v->mode.assign(v->mean.size(), 0.0);
	v->gmode.assign(v->mean.size(), 0.0);

	char *folder = zarn_output_path(dir, v->sdir, NULL);
	zarn_output_mkdir(folder);
	Free(folder);
	char *text = NULL;
	Pronvek_sprintf(&text, "%d", n);
	write_text_file(dir, v->sdir, "N", text);
	Free(text);
	if (tag) {
		write_text_file(dir, v->sdir, "TAG", tag);
	}
	if (modelname) {
		write_text_file(dir, v->sdir, "MODEL", modelname);
	}

	v->known_kld = NULL;
	v->store_kld = NULL;
	for (int j = 0; j < block_nfiles; j++) {
		v->fp[j] = NULL;
		v->path[j] = NULL;
		if (!file_wanted(v->output, v->sdir, block_files[j].file) || !has[block_files[j].kind]) {
			continue;
		}
		v->fp[j] = open_block_file(dir, v->sdir, block_files[j].name, v->b.binary, v->progress, &v->path[j]);
		if (block_files[j].file == 2 && kld && n > 0) {
			if (*kld) {
				v->known_kld = *kld;
			} else {
				*kld = Calloc(n, double);
				v->store_kld = *kld;
			}
		}
	}
}

// The moments and the rows of elements part->first to part->last - 1, their
// densities open as the files need them.
static void view_rows(view_tp *v, const block_tp *part, Pronvek_density_tp **density, Pronvek_density_tp **gdensity,
		      int has[2])
{
	const struct {
		Pronvek_density_tp **d;
		double *mean, *sd, *mode;
	} kinds[] = { {density, v->mean.data(), v->sd.data(), v->mode.data()},
		      {gdensity, v->gmean.data(), v->gsd.data(), v->gmode.data()} };
	zarn_output_tp *output = v->output;
	if (output->summary || output->mode) {
		int len = part->last - part->first;
#pragma omp parallel for schedule(dynamic, 64) num_threads(block_threads(v->b.n))
		for (int m = 0; m < 2 * len; m++) {
			const auto &kd = kinds[m / len];
			int i = part->first + m % len;
			if (has[m / len] && kd.d[i]) {
				transform_tp t = element_transform(&v->b, i);
				zarn_integrate_func(&kd.mean[i], &kd.sd[i], &kd.mode[i], kd.d[i], t.map, t.map_arg, t.link);
			}
		}
	}
	for (int j = 0; j < block_nfiles; j++) {
		if (!v->fp[j]) {
			continue;
		}
		int kind = block_files[j].kind, file = block_files[j].file;
		Pronvek_density_tp **d = kinds[kind].d;
		auto rows = [&](FILE *out, const block_tp *p) {
			switch (file) {
			case 0:
				write_summary(out, p, d, kinds[kind].mean, kinds[kind].sd);
				break;
			case 1:
				write_densities(out, p, d, kind);
				break;
			case 2:
				write_kld(out, p, density, gdensity, has[1], v->known_kld, v->store_kld);
				break;
			case 3:
				write_pairs(out, p, d, output->quantiles, output->nquantiles, 1);
				break;
			case 4:
				write_mode(out, p, d, kinds[kind].mode, kind);
				break;
			default:
				write_pairs(out, p, d, output->cdf, output->ncdf, 0);
				break;
			}
		};
		if (file == 0 || file == 4) {
			rows(v->fp[j], part);	       // moments are at hand: nothing to share out
		} else {
			write_rows_parallel(v->fp[j], part, rows);
		}
	}
}

static void view_end(view_tp *v)
{
	for (int j = 0; j < block_nfiles; j++) {
		if (v->fp[j]) {
			zarn_output_fclose(v->fp[j], v->path[j]);
			Free(v->path[j]);
		}
	}
}

// Writes the blocks of views over the same n densities, a chunk of elements
// at a time: each held density of a chunk is opened once for all the blocks
// and files, with the correction alone when no file reads P or Pinv, and
// closed before the next chunk.
static int write_views(const char *dir, Pronvek_density_tp **density, Pronvek_density_tp **gdensity, int n,
		       std::vector<view_tp> &views, const char *const *tags, const char *modelname, double **kld)
{
	int has[2] = { zarn_computed(density, n), zarn_computed(gdensity, n) };
	int tables[2] = { 0, 0 };
	for (size_t k = 0; k < views.size(); k++) {
		view_begin(&views[k], dir, tags[k], modelname, has, kld);
		for (int j = 0; j < block_nfiles; j++) {
			if (views[k].fp[j] && (block_files[j].file == 3 || block_files[j].file == 5)) {
				tables[block_files[j].kind] = 1;
			}
		}
	}
	Pronvek_density_tp **dd[2] = { density, gdensity };
	// Large enough that every thread has rows of each file to form (a
	// smaller chunk left most threads waiting at each file's region).
	const int chunk = std::max(2048, 1024 * block_threads(n));
	std::vector<unsigned char> opened;
	for (int c0 = 0; c0 < n; c0 += chunk) {
		block_tp part = views[0].b;
		part.first = c0;
		part.last = std::min(n, c0 + chunk);
		int len = part.last - part.first;
		opened.assign((size_t) 2 * len, 0);
#pragma omp parallel for schedule(static, 64) num_threads(block_threads(n))
		for (int m = 0; m < 2 * len; m++) {
			Pronvek_density_tp *d = (has[m / len] ? dd[m / len][part.first + m % len] : NULL);
			int o = 0;
			if (tables[m / len]) {
				o = open_element(d);
			} else {
				Pronvek_density_open_correction(d, &o);
			}
			opened[(size_t) m] = (unsigned char) o;
		}
		for (auto &v : views) {
			block_tp p = v.b;
			p.first = part.first;
			p.last = part.last;
			view_rows(&v, &p, density, gdensity, has);
		}
		// The opening loop's schedule: each thread releases what it allocated,
		// in its own heap, instead of waiting for another thread's.
#pragma omp parallel for schedule(static, 64) num_threads(block_threads(n))
		for (int m = 0; m < 2 * len; m++) {
			if (opened[(size_t) m]) {
				Pronvek_density_close(dd[m / len][part.first + m % len]);
			}
		}
	}
	for (auto &v : views) {
		view_end(&v);
	}
	return 0;
}

int zarn_output_detail(const char *dir, Pronvek_density_tp **density, Pronvek_density_tp **gdensity, double *locations,
		       int n, int nrep, zarn_output_tp *output, const char *sdir, zarn_map_func_tp *map, void *map_arg,
		       zarn_transform_func_tp **links, const char *tag, const char *modelname, int progress)
{
	return zarn_output_detail_kld(dir, density, gdensity, locations, n, nrep, output, sdir, map, map_arg, links, tag,
				      modelname, progress, NULL);
}

int zarn_output_detail_kld(const char *dir, Pronvek_density_tp **density, Pronvek_density_tp **gdensity,
			   double *locations, int n, int nrep, zarn_output_tp *output, const char *sdir,
			   zarn_map_func_tp *map, void *map_arg, zarn_transform_func_tp **links, const char *tag,
			   const char *modelname, int progress, double **kld)
{
	Pronvek_ASSERT_RETURN(nrep >= 1, Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(output, Pronvek_ERR_PARAM);
	zarn_output_check_dir_name(sdir);
	std::vector<view_tp> views(1);
	views[0].sdir = sdir;
	views[0].output = output;
	views[0].progress = progress;
	views[0].b = { n, 0, n, (n / nrep > 0 ? n / nrep : 1), locations, G.binary, map, map_arg, links };
	return write_views(dir, density, gdensity, n, views, &tag, modelname, kld);
}

int zarn_output_detail_views(const char *dir, Pronvek_density_tp **density, Pronvek_density_tp **gdensity, int n,
			     zarn_output_tp *output, int nviews, const char *const *sdirs,
			     zarn_transform_func_tp ***links, const char *const *tags, double **kld)
{
	Pronvek_ASSERT_RETURN(output && nviews >= 1, Pronvek_ERR_PARAM);
	std::vector<view_tp> views((size_t) nviews);
	for (int k = 0; k < nviews; k++) {
		zarn_output_check_dir_name(sdirs[k]);
		views[k].sdir = sdirs[k];
		views[k].output = output;
		views[k].progress = 0;
		views[k].b = { n, 0, n, 1, NULL, G.binary, NULL, NULL, links[k] };
	}
	return write_views(dir, density, gdensity, n, views, tags, NULL, kld);
}

// ---------------------------------------------------------------------------
// Companion files

int zarn_output_size(const char *dir, const char *sdir, int n, int N, int Ntotal, int ngroup, int nrep)
{
	double v[5] = { (double) n, (double) (N < 1 ? n : N), (double) (Ntotal < 1 ? n : Ntotal),
			(double) (ngroup < 1 ? 1 : ngroup), (double) (nrep < 1 ? 1 : nrep) };
	char *path = zarn_output_path(dir, sdir, "size.dat");
	FILE *fp = zarn_output_fopen(path, G.binary);
	if (G.binary) {
		zarn_output_write_doubles(fp, v, 5);
	} else {
		fprintf(fp, "%d\n%d\n%d\n%d\n%d\n", (int) v[0], (int) v[1], (int) v[2], (int) v[3], (int) v[4]);
	}
	zarn_output_fclose(fp, path);
	Free(path);
	return 0;
}

int zarn_output_names(const char *dir, const char *sdir, int n, char **names, const char *suffix)
{
	char *path = zarn_output_path(dir, sdir, "NAMES");
	FILE *fp = zarn_output_fopen(path, 0);
	for (int i = 0; names && i < n; i++) {
		fprintf(fp, "%s%s\n", (names[i] ? names[i] : ""), (suffix ? suffix : ""));
	}
	zarn_output_fclose(fp, path);
	Free(path);
	return 0;
}

int zarn_output_hyperid(const char *dir, const char *sdir, const char *hyperid)
{
	write_text_file(dir, sdir, "hyperid.dat", hyperid ? hyperid : "");
	return 0;
}

int zarn_output_id_names(const char *dir, const char *sdir, zarn_file_contents_tp *contents)
{
	if (contents) {
		char *path = zarn_output_path(dir, sdir, "id-names.dat");
		zarn_write_file_contents(path, contents);
		Free(path);
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Graph, factorisation and matrices

int zarn_output_Q(zarn_tp *mb, const char *dir, Pronvek_graph_tp *graph)
{
	Pronvek_problem_tp *problem = NULL;
	char *folder = zarn_output_path(dir, "Q", NULL);

	if (zarn_mkdir(folder) == 0) {
		if (mb->verbose) {
			printf("\t\tstore factorisation results in[%s]\n", folder);
		}
		Pronvek_init_problem(&problem, NULL, NULL, NULL, NULL, graph, Pronvek_Qfunc_generic, (void *) graph, NULL,
				     NULL, 0);
		if (mb->output && mb->output->q) {
			if (mb->verbose) {
				printf("\t\tstore info precision and related matrices in[%s]\n", folder);
			}
			char *prefix = zarn_output_path(folder, NULL, "precision-matrix");
			Pronvek_bitmap_problem(prefix, problem);
			Free(prefix);
		}
		char *path = zarn_output_path(folder, NULL, "factorisation-information.txt");
		FILE *fp = fopen(path, "w");
		if (fp) {
			Pronvek_info_problem(fp, problem);
			fclose(fp);
		}
		Free(path);
		Pronvek_free_problem(problem);
	}
	Free(folder);
	return 0;
}

int zarn_output_graph(zarn_tp *mb, const char *dir, Pronvek_graph_tp *graph)
{
	char *path = zarn_output_path(dir, NULL, "graph.dat");
	if (mb->verbose) {
		printf("\t\tstore graph in[%s]\n", path);
	}
	int rc = (G.binary ? Pronvek_write_graph_binary(path, graph) : Pronvek_write_graph(path, graph));
	if (rc) {
		zarn_error_open_file(path);
	}
	Free(path);
	return 0;
}

int zarn_output_matrix(const char *dir, const char *sub, const char *name, int n, double *values, int *order)
{
	Pronvek_matrix_tp M;
	memset(&M, 0, sizeof(M));
	M.nrow = M.ncol = n;
	M.elems = n * n;
	M.A = Calloc((size_t) n * (size_t) n + 1, double);
	for (int j = 0; j < n; j++) {
		for (int i = 0; i < n; i++) {
			int r = (order ? order[i] : i), c = (order ? order[j] : j);
			M.A[r + (size_t) n * c] = values[i + (size_t) n * j];
		}
	}
	char *path = zarn_output_path(dir, sub, name);
	if (Pronvek_write_dravlon_file(&M, path, 0, 0)) {
		zarn_error_open_file(path);
	}
	Free(path);
	Free(M.A);
	return 0;
}
