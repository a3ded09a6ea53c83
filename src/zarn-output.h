// The results writer: the results folder of a finished run (zarn-output.cpp),
// the writer of one result block with its companion files
// (zarn-output-block.cpp) and the run-level files (zarn-output-misc.cpp).
//
// Paths are folder "/" name with blanks and tabs turned into '-'. A folder
// that cannot be made or a file that cannot be opened ends the run with
// status 1, so ".ok", written last, marks a complete folder. With G.binary the
// numbers of a numeric file are native 8-byte doubles.
#ifndef ZARN_OUTPUT_H
#define ZARN_OUTPUT_H

#include <stdio.h>

#include "approx-inference.h"
#include "density.h"
#include "zarn-data.h"
#include "zarn-maps.h"
#include "zarn-model.h"
#include "zarn-read-data.h"

// ---------------------------------------------------------------------------
// The results folder (zarn-output.cpp)

// Writes the whole results folder mb->dir of a run whose results the engine
// call left in mb, then frees the latent marginals (mb->density, mb->gdensity
// set to NULL). Returns 0.
int zarn_output(zarn_tp *mb);

// ".hgid": the program's id string. Returns 0.
int zarn_output_hgid(const char *dir);

// ".ok": the single byte "1". Returns 0.
int zarn_output_ok(const char *dir);

// Helpers of the three writer files. Each ends the run on failure.

// A new string (Free) "dir/sub/name" (a NULL sub or name is left out) with
// blanks and tabs as '-'.
char *zarn_output_path(const char *dir, const char *sub, const char *name);

// Opens path for writing ("wb" when binary).
FILE *zarn_output_fopen(const char *path, int binary);

// Makes the folder path, mode 0775.
void zarn_output_mkdir(const char *path);

// A block folder name must name one folder inside the results folder: no '/',
// not "." or "..", not empty.
void zarn_output_check_dir_name(const char *name);

// One double as 8 native bytes, n doubles, one int32.
void zarn_output_write_double(FILE *fp, double x);
void zarn_output_write_doubles(FILE *fp, const double *x, size_t n);
void zarn_output_write_int(FILE *fp, int x);

// Closes a results file; a failed write ends the run.
void zarn_output_fclose(FILE *fp, const char *path);

// ---------------------------------------------------------------------------
// A result block (zarn-output-block.cpp)

// Writes the block folder dir/sdir for n marginals.
//   density, gdensity : n densities each (entries may be NULL), or NULL
//   locations : labels, element i by entry i mod (n / nrep), or NULL (index)
//   nrep      : at least 1
//   output    : the block's output settings
//   map, map_arg : one transform for every element, or NULL
//   links     : per element an inverse-link record (entries may be NULL), or NULL
//   tag, modelname : written to "TAG" and "MODEL" when not NULL
//   progress  : a line per file on stdout when set
// Returns 0.
int zarn_output_detail(const char *dir, Pronvek_density_tp **density, Pronvek_density_tp **gdensity, double *locations,
		       int n, int nrep, zarn_output_tp *output, const char *sdir, zarn_map_func_tp *map, void *map_arg,
		       zarn_transform_func_tp **links, const char *tag, const char *modelname, int progress);

// As zarn_output_detail; kld, when given, carries the symmetric distances
// (which no transform changes) from one block to the next over the same
// densities: *kld NULL becomes a new array (Free) of the n values, else its
// n values are written as they are.
int zarn_output_detail_kld(const char *dir, Pronvek_density_tp **density, Pronvek_density_tp **gdensity,
			   double *locations, int n, int nrep, zarn_output_tp *output, const char *sdir,
			   zarn_map_func_tp *map, void *map_arg, zarn_transform_func_tp **links, const char *tag,
			   const char *modelname, int progress, double **kld);

// The blocks of nviews folders sdirs[k] over the same n densities, as
// zarn_output_detail_kld with nrep 1, no locations, no map, links[k] (may be
// NULL), tags[k] (may be NULL), no MODEL and no progress lines; every held
// density is opened once for all of them. Returns 0.
int zarn_output_detail_views(const char *dir, Pronvek_density_tp **density, Pronvek_density_tp **gdensity, int n,
			     zarn_output_tp *output, int nviews, const char *const *sdirs,
			     zarn_transform_func_tp ***links, const char *const *tags, double **kld);

// Mean, standard deviation and mode of the marginal after its transform (map,
// else link; neither: the stored user-scale values). Returns 0.
int zarn_integrate_func(double *d_mean, double *d_stdev, double *d_mode, Pronvek_density_tp *density,
			zarn_map_func_tp *map, void *map_arg, zarn_transform_func_tp *link);

// 1 when the array exists, n >= 1 and some entry exists; else 0.
int zarn_computed(Pronvek_density_tp **density, int n);

// "size.dat" of dir/sdir: n, N, Ntotal (below 1: n), ngroup, nrep (below 1: 1).
int zarn_output_size(const char *dir, const char *sdir, int n, int N, int Ntotal, int ngroup, int nrep);

// "NAMES" of dir/sdir: each of the n names followed by suffix (NULL: none).
int zarn_output_names(const char *dir, const char *sdir, int n, char **names, const char *suffix);

// "hyperid.dat" of dir/sdir: the identifier, or an empty line.
int zarn_output_hyperid(const char *dir, const char *sdir, const char *hyperid);

// "id-names.dat" of dir/sdir: the kept bytes, nothing for NULL.
int zarn_output_id_names(const char *dir, const char *sdir, zarn_file_contents_tp *contents);

// The folder "Q": pictures of the pattern (when mb->output->q) and the
// factorisation report of graph's generic precision. Returns 0.
int zarn_output_Q(zarn_tp *mb, const char *dir, Pronvek_graph_tp *graph);

// "graph.dat", binary with G.binary. Returns 0.
int zarn_output_graph(zarn_tp *mb, const char *dir, Pronvek_graph_tp *graph);

// Appends an n x n dense mesh-tool matrix to dir/sub/name: element (i, j) is
// values[i + n j], moved to (order[i], order[j]) when order is not NULL.
int zarn_output_matrix(const char *dir, const char *sub, const char *name, int n, double *values, int *order);

// ---------------------------------------------------------------------------
// Run-level files (zarn-output-misc.cpp). A NULL record writes nothing.

int zarn_output_misc(const char *dir, Pronvek_ai_misc_output_tp *mo, int ntheta, char **theta_tag, char **from_theta,
		     char **to_theta, double *lc_order, int progress, zarn_tp *mb);
int zarn_output_detail_cpo(const char *dir, Pronvek_ai_cpo_tp *cpo, int predictor_n, int progress);
int zarn_output_detail_po(const char *dir, Pronvek_ai_po_tp *po, int predictor_n, int progress);
int zarn_output_detail_dic(const char *dir, Pronvek_ai_dic_tp *dic, double *family_idx, int len_family_idx,
			   int progress);
int zarn_output_detail_mlik(const char *dir, Pronvek_ai_marginal_likelihood_tp *mlik, int progress);
int zarn_output_detail_neffp(const char *dir, Pronvek_ai_neffp_tp *neffp, int progress);

// ".x_mode": the n values.
int zarn_output_detail_x(const char *dir, double *x, int n);

// ".theta_mode": the first slot of each of the n hyperparameters.
int zarn_output_detail_theta(const char *dir, double ***theta, int n);

// "linkfunctions.names" and "linkfunctions.link".
int zarn_output_linkfunctions(const char *dir, zarn_tp *mb);

#endif
