// The results folder of a finished run: the offsets of the blocks in the
// combined latent vector, three writer tasks run side by side (the linear
// predictor; the latent components; everything else in a fixed order), the
// release of the latent marginals, and the run-level markers ".hgid" and ".ok".
// Also the path, folder and file helpers that every results writer uses.
#include <errno.h>
#include <math.h>
#include <omp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "error-handler.h"
#include "openmp.h"
#include "zarn-output.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// ---------------------------------------------------------------------------
// Helpers

char *zarn_output_path(const char *dir, const char *sub, const char *name)
{
	char *path = NULL;
	Pronvek_sprintf(&path, "%s%s%s%s%s", dir, (sub ? "/" : ""), (sub ? sub : ""), (name ? "/" : ""), (name ? name : ""));
	return zarn_fnmfix(path);
}

FILE *zarn_output_fopen(const char *path, int binary)
{
	FILE *fp = fopen(path, binary ? "wb" : "w");
	if (!fp) {
		zarn_error_open_file(path);
	}
	return fp;
}

void zarn_output_mkdir(const char *path)
{
	if (zarn_mkdir(path) != 0) {
		zarn_error_general_fmt("fail to create directory [%s]: %s", path, strerror(errno));
	}
}

void zarn_output_check_dir_name(const char *name)
{
	if (!name || !*name || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, "..")) {
		zarn_error_general_fmt("the result folder name [%s] must name one folder inside the results folder: "
				       "no '/', not '.' or '..'. Exit.", (name ? name : "(null)"));
	}
}

void zarn_output_write_double(FILE *fp, double x)
{
	fwrite(&x, sizeof(double), 1, fp);
}

void zarn_output_write_doubles(FILE *fp, const double *x, size_t n)
{
	if (n) {
		fwrite(x, sizeof(double), n, fp);
	}
}

void zarn_output_write_int(FILE *fp, int x)
{
	int32_t i = (int32_t) x;
	fwrite(&i, sizeof(int32_t), 1, fp);
}

void zarn_output_fclose(FILE *fp, const char *path)
{
	int failed = ferror(fp);
	if (fclose(fp) != 0 || failed) {
		zarn_error_general_fmt("fail to write file [%s]: %s", path, strerror(errno));
	}
}

// ---------------------------------------------------------------------------
// Run-level markers

// A one-line text file of the results folder, written under a temporary name
// and renamed: the marker exists complete or not at all, also when the disk
// fills while it is written.
static int write_marker(const char *dir, const char *name, const char *text)
{
	char *path = zarn_output_path(dir, NULL, name);
	char *part = NULL;
	Pronvek_sprintf(&part, "%s.part", path);
	FILE *fp = zarn_output_fopen(part, 0);
	int err = 0;
	if (fputs(text, fp) == EOF || fflush(fp) != 0) {
		err = (errno ? errno : EIO);
	}
	if (fclose(fp) != 0 && !err) {
		err = (errno ? errno : EIO);
	}
	if (err) {
		unlink(part);
		zarn_error_general_fmt("fail to write file [%s]: %s", path, strerror(err));
	}
	if (rename(part, path) != 0) {
		// Something in the way of the marker's name (a folder): it cannot be made.
		unlink(part);
		zarn_error_open_file(path);
	}
	Free(part);
	Free(path);
	return 0;
}

int zarn_output_hgid(const char *dir)
{
	return write_marker(dir, ".hgid", ZARN_HGID "\n");
}

int zarn_output_ok(const char *dir)
{
	return write_marker(dir, ".ok", "1");
}

// "totaloffset/totaloffset.dat": the offsets of the n predictor elements;
// binary without indices.
static void write_totaloffset(const char *dir, double *offset, int n)
{
	char *sub = zarn_output_path(dir, "totaloffset", NULL);
	zarn_mkdir(sub);			       // may exist already
	char *path = zarn_output_path(sub, NULL, "totaloffset.dat");
	FILE *fp = zarn_output_fopen(path, G.binary);
	for (int i = 0; i < n; i++) {
		double off = (offset ? offset[i] : 0.0);
		if (G.binary) {
			zarn_output_write_double(fp, off);
		} else {
			fprintf(fp, "%1d %.12g\n", i, off);
		}
	}
	zarn_output_fclose(fp, path);
	Free(path);
	Free(sub);
}

// ---------------------------------------------------------------------------
// The driver

// The slice of an array of densities from start, or NULL.
static Pronvek_density_tp **slice(Pronvek_density_tp **d, int start)
{
	return (d ? d + start : NULL);
}

// Task 0: the predictor block and, with USER.SCALE, its copy on the data scale.
static void write_predictor(zarn_tp *mb)
{
	int n = mb->predictor_n + mb->predictor_m, nrep = (mb->predictor_m == 0 ? 1 : 2);

	double *kld = NULL;
	char *sdir = NULL, *tag = NULL;
	const char *sdirs[2] = { mb->predictor_dir, NULL };
	const char *tags[2] = { mb->predictor_tag, NULL };
	zarn_transform_func_tp **links[2] = { NULL, mb->transform_funcs };
	int nviews = 1;
	if (mb->predictor_user_scale && mb->transform_funcs) {
		Pronvek_sprintf(&sdir, "%s user scale", mb->predictor_dir);
		Pronvek_sprintf(&tag, "%s in user scale", mb->predictor_tag);
		sdirs[1] = sdir;
		tags[1] = tag;
		nviews = 2;
	}
	zarn_output_detail_views(mb->dir, mb->density, mb->gdensity, n, mb->predictor_output, nviews, sdirs, links, tags,
				 &kld);
	zarn_output_size(mb->dir, mb->predictor_dir, mb->predictor_n, mb->predictor_n, n, -1, nrep);
	if (nviews == 2) {
		zarn_output_size(mb->dir, sdir, n, -1, -1, -1, nrep);
	}
	Free(sdir);
	Free(tag);
	Free(kld);
}

// Task 1: the latent components.
static void write_components(zarn_tp *mb, const int *offsets)
{
	for (int i = 0; i < mb->nf; i++) {
		int nrep = (mb->f_nrep ? mb->f_nrep[i] : 1) * (mb->f_ngroup ? mb->f_ngroup[i] : 1);
		zarn_output_detail(mb->dir, slice(mb->density, offsets[i + 1]), slice(mb->gdensity, offsets[i + 1]),
				   (mb->f_locations ? mb->f_locations[i] : NULL), mb->f_graph[i]->n, std::max(1, nrep),
				   mb->f_output[i], mb->f_dir[i], NULL, NULL, NULL, mb->f_tag[i],
				   (mb->f_modelname ? mb->f_modelname[i] : NULL), 0);
		zarn_output_size(mb->dir, mb->f_dir[i], mb->f_n[i], mb->f_N[i], mb->f_Ntotal[i],
				 (mb->f_ngroup ? mb->f_ngroup[i] : -1), (mb->f_nrep ? mb->f_nrep[i] : -1));
		if (mb->f_id_names) {
			zarn_output_id_names(mb->dir, mb->f_dir[i], mb->f_id_names[i]);
		}
	}
}

// The Gaussians with the user-scale mean and standard deviation of n
// densities, as the Gaussian marginals of a hook's block (entries may be NULL).
static std::vector<Pronvek_density_tp *> built_gaussians(Pronvek_density_tp **d, int n)
{
	std::vector<Pronvek_density_tp *> g((size_t) n, (Pronvek_density_tp *) NULL);
	for (int i = 0; i < n; i++) {
		if (d[i]) {
			Pronvek_density_create_normal(&g[i], 0.0, 1.0, d[i]->user_mean, d[i]->user_stdev);
		}
	}
	return g;
}

// A block of hook densities with its built Gaussians and its "size.dat".
static void write_hook_block(zarn_tp *mb, Pronvek_density_tp **d, int n, const char *sdir, const char *tag)
{
	std::vector<Pronvek_density_tp *> g = built_gaussians(d, n);
	zarn_output_detail(mb->dir, d, g.data(), NULL, n, 1, mb->output, sdir, NULL, NULL, NULL, tag, NULL, 0);
	zarn_output_size(mb->dir, sdir, n, -1, -1, -1, -1);
	for (Pronvek_density_tp *gi : g) {
		Pronvek_free_density(gi);
	}
}

// The blocks of one hook table: "name.%6.6d" with the 1-based number.
static void write_hook_table(zarn_tp *mb, const char *name, int count, int *len, char **tag, Pronvek_density_tp ***d)
{
	for (int k = 0; d && len && k < count; k++) {
		if (!d[k] || len[k] < 1) {
			continue;
		}
		char *sdir = NULL;
		Pronvek_sprintf(&sdir, "%s.%6.6d", name, k + 1);
		write_hook_block(mb, d[k], len[k], sdir, tag[k]);
		Free(sdir);
	}
}

// The two blocks of hyperparameter k.
static void write_hyperparameter(zarn_tp *mb, int k)
{
	for (int scale = 1; scale <= 2; scale++) {
		char *sdir = NULL;
		Pronvek_sprintf(&sdir, "hyperparameter %1d %.6d %s%s", scale, k, mb->theta_dir[k],
				(scale == 2 ? " user scale" : ""));
		zarn_output_detail(mb->dir, &mb->density_hyper[k], NULL, NULL, 1, 1, mb->output, sdir,
				   (scale == 2 ? mb->theta_map[k] : NULL), (scale == 2 ? mb->theta_map_arg[k] : NULL), NULL,
				   (scale == 2 ? mb->theta_tag_userscale[k] : mb->theta_tag[k]), NULL, 0);
		zarn_output_hyperid(mb->dir, sdir, mb->theta_hyperid ? mb->theta_hyperid[k] : NULL);
		zarn_output_size(mb->dir, sdir, 1, -1, -1, -1, -1);
		Free(sdir);
	}
}

// The linear-combination blocks: their nodes in the latent vector, and the derived marginals.
static void write_lincombs(zarn_tp *mb, const int *offsets)
{
	zarn_output_tp *out = (mb->lc_output ? mb->lc_output[0] : mb->output);
	int start = offsets[mb->nf + mb->nlinear + 1];
	const struct {
		const char *sdir;
		Pronvek_density_tp **d, **g;
		int write;
	} blocks[] = {
		{"lincombs.all", slice(mb->density, start), slice(mb->gdensity, start), !mb->lc_derived_only},
		{"lincombs.derived.all", mb->density_lin, mb->density_lin, 1},
	};
	for (const auto &b : blocks) {
		if (!b.write) {
			continue;
		}
		zarn_output_detail(mb->dir, b.d, b.g, mb->lc_order, mb->nlc, 1, out, b.sdir, NULL, NULL, NULL, b.sdir, NULL, 0);
		zarn_output_size(mb->dir, b.sdir, mb->nlc, -1, -1, -1, -1);
		zarn_output_names(mb->dir, b.sdir, mb->nlc, mb->lc_tag, NULL);
	}
}

// Task 2: everything else, in the fixed order.
static void write_rest(zarn_tp *mb, const int *offsets)
{
	write_totaloffset(mb->dir, mb->offset, mb->predictor_n + mb->predictor_m);

	for (int j = 0; j < mb->nlinear; j++) {
		zarn_output_detail(mb->dir, slice(mb->density, offsets[mb->nf + 1 + j]), slice(mb->gdensity, offsets[mb->nf + 1 + j]),
				   NULL, 1, 1, mb->linear_output[j], mb->linear_dir[j], NULL, NULL, NULL, mb->linear_tag[j], NULL, 0);
		zarn_output_size(mb->dir, mb->linear_dir[j], 1, -1, -1, -1, -1);
	}
	if (mb->nlc > 0 && mb->density_lin) {
		write_lincombs(mb, offsets);
	}
	if (mb->density_hyper) {
		for (int k = 0; k < mb->ntheta; k++) {
			write_hyperparameter(mb, k);
		}
	}
	if (Pronvek_ai_ZARN_userfunc0_density && Pronvek_ai_ZARN_userfunc0_dim > 0) {
		write_hook_block(mb, Pronvek_ai_ZARN_userfunc0_density, Pronvek_ai_ZARN_userfunc0_dim,
				 "random.effect.UserFunction0", "UserFunction0");
	}
	if (Pronvek_ai_ZARN_userfunc1_density && Pronvek_ai_ZARN_userfunc1_dim > 0) {
		write_hook_block(mb, Pronvek_ai_ZARN_userfunc1_density, Pronvek_ai_ZARN_userfunc1_dim,
				 "random.effect.UserFunction1", "UserFunction1");
	}
	write_hook_table(mb, "spde2.blc", Pronvek_ai_ZARN_userfunc2_n, Pronvek_ai_ZARN_userfunc2_len,
			 Pronvek_ai_ZARN_userfunc2_tag, Pronvek_ai_ZARN_userfunc2_density);
	write_hook_table(mb, "spde3.blc", Pronvek_ai_ZARN_userfunc3_n, Pronvek_ai_ZARN_userfunc3_len,
			 Pronvek_ai_ZARN_userfunc3_tag, Pronvek_ai_ZARN_userfunc3_density);

	zarn_output_misc(mb->dir, mb->misc_output, mb->ntheta, mb->theta_tag, mb->theta_from, mb->theta_to, mb->lc_order, 0, mb);
	zarn_output_detail_cpo(mb->dir, mb->cpo, mb->predictor_ndata, 0);
	zarn_output_detail_po(mb->dir, mb->po, mb->predictor_ndata, 0);
	zarn_output_detail_dic(mb->dir, mb->dic, mb->family_idx, mb->len_family_idx, 0);
	if (mb->output->mlik) {
		Pronvek_ai_marginal_likelihood_tp mlik = { mb->mlik[0], mb->mlik[1] };
		zarn_output_detail_mlik(mb->dir, &mlik, 0);
	}
	Pronvek_ai_neffp_tp neffp = { mb->neffp[0], mb->neffp[1], mb->neffp[2] };
	zarn_output_detail_neffp(mb->dir, &neffp, 0);
	zarn_output_detail_x(mb->dir, mb->x_file, mb->nx_file);
	zarn_output_detail_theta(mb->dir, mb->theta, mb->ntheta);
	zarn_output_hgid(mb->dir);
	zarn_output_linkfunctions(mb->dir, mb);
	if (mb->output->q) {
		int verbose = mb->verbose;
		mb->verbose = 0;
		zarn_output_Q(mb, mb->dir, mb->hgmrfm->graph);
		mb->verbose = verbose;
	}
	if (mb->output->graph) {
		zarn_output_graph(mb, mb->dir, mb->hgmrfm->graph);
	}
}

// Every block folder name that comes from the model file, checked before anything is written.
static void check_names(zarn_tp *mb)
{
	zarn_output_check_dir_name(mb->predictor_dir);
	for (int i = 0; i < mb->nf; i++) {
		zarn_output_check_dir_name(mb->f_dir[i]);
	}
	for (int j = 0; j < mb->nlinear; j++) {
		zarn_output_check_dir_name(mb->linear_dir[j]);
	}
	for (int k = 0; mb->density_hyper && k < mb->ntheta; k++) {
		zarn_output_check_dir_name(mb->theta_dir[k]);
	}
}

int zarn_output(zarn_tp *mb)
{
	Pronvek_ASSERT_RETURN(mb, Pronvek_ERR_PARAM);
	Pronvek_ASSERT_RETURN(mb->hgmrfm && mb->hgmrfm->graph, Pronvek_ERR_PARAM);

	int N = mb->hgmrfm->graph->n;
	int nlc = (mb->lc_derived_only ? 0 : mb->nlc);
	int len = 1 + mb->nf + mb->nlinear + nlc;
	std::vector<int> offsets((size_t) len + 1);
	int k = 0;
	offsets[k++] = 0;
	int end = mb->predictor_n + mb->predictor_m;
	for (int i = 0; i < mb->nf; i++) {
		Pronvek_ASSERT_RETURN(mb->f_graph && mb->f_graph[i], Pronvek_ERR_INTERNAL);
		offsets[k++] = end;
		end += mb->f_graph[i]->n;
	}
	for (int j = 0; j < mb->nlinear + nlc; j++) {
		offsets[k++] = end;
		end += 1;
	}
	offsets[len] = end;
	Pronvek_ASSERT_RETURN(end == N, Pronvek_ERR_INTERNAL);
	Pronvek_ASSERT_RETURN(k == len, Pronvek_ERR_INTERNAL);

	check_names(mb);
	if (mb->verbose) {
		printf("Store results in directory[%s]\n", mb->dir);
	}

	// The writers share out the elements of a large block within their task.
	int levels = omp_get_max_active_levels();
	omp_set_max_active_levels(std::max(levels, 2));
	int nt = std::min(3, std::max(1, Pronvek_MAX_THREADS()));
#pragma omp parallel for num_threads(nt) schedule(static)
	for (int task = 0; task < 3; task++) {
		switch (task) {
		case 0:
			write_predictor(mb);
			break;
		case 1:
			write_components(mb, offsets.data());
			break;
		default:
			write_rest(mb, offsets.data());
			break;
		}
	}


	nt = std::min(2, nt);
	int nfree = (N >= 4096 ? std::max(1, Pronvek_MAX_THREADS() / nt) : 1);
#pragma omp parallel for num_threads(nt) schedule(static)
	for (int task = 0; task < 2; task++) {
		Pronvek_density_tp ***d = (task == 0 ? &mb->density : &mb->gdensity);
		if (*d) {
#pragma omp parallel for num_threads(nfree) schedule(static)
			for (int i = 0; i < N; i++) {
				Pronvek_free_density((*d)[i]);
			}
			Free(*d);
			*d = NULL;
		}
	}
	omp_set_max_active_levels(levels);
	return 0;
}
