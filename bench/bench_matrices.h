// The test matrices of the benchmarks: a 2-D lattice with the 13-point
// second-order stencil, a 3-D lattice with the 7-point stencil, the precision
// of a combined latent model, the K C^-1 K precision of a triangulated mesh and
// a space-time Kronecker product, each with its graph. Include after
// Pronvek_source_id is defined (the builders allocate with Calloc).
#ifndef ZARN_BENCH_MATRICES_H
#define ZARN_BENCH_MATRICES_H

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "error-handler.h"
#include "graph.h"

// A symmetric matrix by its graph: per node the diagonal and one value per
// neighbour, aligned with the sorted neighbour list.
typedef struct {
	Pronvek_graph_tp *graph;
	std::vector<double> diag;
	std::vector<std::vector<double>> offd;
} bench_matrix;

// bench_matrix from a map of the entries (i < j) and a diagonal.
static bench_matrix *make_matrix(int n, const std::vector<double> &diag, const std::vector<std::map<int, double>> &upper)
{
	bench_matrix *m = new bench_matrix;
	std::vector<std::map<int, double>> rows(n);
	for (int i = 0; i < n; i++) {
		for (auto &e : upper[i]) {
			rows[i][e.first] = e.second;
			rows[e.first][i] = e.second;
		}
	}
	Pronvek_make_empty_graph(&m->graph);
	m->graph->n = n;
	m->graph->nnbs = Calloc(n, int);
	m->graph->nbs = Calloc(n, int *);
	m->diag = diag;
	m->offd.resize(n);
	for (int i = 0; i < n; i++) {
		m->graph->nnbs[i] = (int) rows[i].size();
		m->graph->nbs[i] = rows[i].empty() ? NULL : Calloc(rows[i].size(), int);
		int k = 0;
		for (auto &e : rows[i]) {
			m->graph->nbs[i][k++] = e.first;
			m->offd[i].push_back(e.second);
		}
	}
	Pronvek_gather_graph_lists(m->graph);
	return m;
}

// Lattice of nx x ny x nz nodes; stencil maps an offset (dx, dy, dz) to its value.
static bench_matrix *lattice(int nx, int ny, int nz, double centre, int reach,
			     const std::function<double(int, int, int)> &stencil)
{
	int n = nx * ny * nz;
	std::vector<std::map<int, double>> upper(n);
	for (int z = 0; z < nz; z++)
		for (int y = 0; y < ny; y++)
			for (int x = 0; x < nx; x++) {
				int i = x + nx * (y + ny * z);
				for (int dz = -reach; dz <= reach; dz++)
					for (int dy = -reach; dy <= reach; dy++)
						for (int dx = -reach; dx <= reach; dx++) {
							double v = stencil(dx, dy, dz);
							int X = x + dx, Y = y + dy, Z = z + dz;
							if (v == 0.0 || X < 0 || Y < 0 || Z < 0 || X >= nx || Y >= ny || Z >= nz) {
								continue;
							}
							int j = X + nx * (Y + ny * Z);
							if (j > i) {
								upper[i][j] = v;
							}
						}
			}
	return make_matrix(n, std::vector<double>(n, centre), upper);
}

static bench_matrix *lattice2d_rw2(void)
{
	return lattice(300, 300, 1, 20.01, 2, [](int dx, int dy, int dz) {
		int ax = abs(dx), ay = abs(dy);
		if (dz != 0 || (ax == 0 && ay == 0)) return 0.0;
		if (ax + ay == 1) return -8.0;
		if (ax == 1 && ay == 1) return 2.0;
		if ((ax == 2 && ay == 0) || (ax == 0 && ay == 2)) return 1.0;
		return 0.0;
	});
}

static bench_matrix *lattice3d(void)
{
	return lattice(40, 40, 40, 6.01, 1, [](int dx, int dy, int dz) {
		return (abs(dx) + abs(dy) + abs(dz) == 1) ? -1.0 : 0.0;
	});
}

// Predictor nodes eta (n_obs) followed by iid nodes u, second-order random-walk
// nodes f and fixed effects beta; eta_i = u_a(i) + f_b(i) + x_i^T beta + noise
// of precision 1, with a likelihood term of curvature 1 on each eta_i. The
// joint precision has Q_eta,eta = 2 I, Q_eta,x = -A and Q_x,x = Q_prior + A^T A.
static bench_matrix *combined_model(void)
{
	const int n_obs = 100000, n_iid = 10000, n_rw = 100, n_fix = 5;
	int n = n_obs + n_iid + n_rw + n_fix, u0 = n_obs, f0 = u0 + n_iid, b0 = f0 + n_rw;
	std::mt19937 rng(2024);
	std::uniform_int_distribution<int> pick_u(0, n_iid - 1), pick_f(0, n_rw - 1);
	std::normal_distribution<double> normal(0.0, 1.0);
	std::vector<double> diag(n, 0.0);
	std::vector<std::map<int, double>> upper(n);
	auto add = [&](int i, int j, double v) {
		if (i == j) {
			diag[i] += v;
		} else {
			upper[std::min(i, j)][std::max(i, j)] += v;
		}
	};
	for (int i = 0; i < n_obs; i++) {
		std::vector<std::pair<int, double>> a = {{u0 + pick_u(rng), 1.0}, {f0 + pick_f(rng), 1.0}, {b0, 1.0}};
		for (int m = 1; m < n_fix; m++) {
			a.push_back({b0 + m, normal(rng)});
		}
		add(i, i, 2.0);
		for (auto &p : a) {
			add(i, p.first, -p.second);
			for (auto &q : a) {
				if (p.first <= q.first) {
					add(p.first, q.first, p.second * q.second);
				}
			}
		}
	}
	for (int j = 0; j < n_iid; j++) {
		add(u0 + j, u0 + j, 1.0);
	}
	// Second-order random walk: tau times the structure of the second differences, plus a small ridge.
	for (int k = 0; k + 2 < n_rw; k++) {
		int idx[3] = {f0 + k, f0 + k + 1, f0 + k + 2};
		double w[3] = {1.0, -2.0, 1.0};
		for (int p = 0; p < 3; p++)
			for (int q = p; q < 3; q++)
				add(idx[p], idx[q], 10.0 * w[p] * w[q]);
	}
	for (int k = 0; k < n_rw; k++) {
		add(f0 + k, f0 + k, 1e-2);
	}
	for (int m = 0; m < n_fix; m++) {
		add(b0 + m, b0 + m, 1e-3);
	}
	return make_matrix(n, diag, upper);
}

// The precision K C^-1 K of a second-order stochastic partial differential
// equation on a triangulated square: 245 x 245 jittered points, each cell cut
// along a random diagonal; K = kappa^2 C + G with G the piecewise-linear
// stiffness matrix and C the lumped (diagonal) mass matrix. Its pattern is the
// second ring of the triangulation.
static bench_matrix *mesh_kck(void)
{
	const int side = 245, n = side * side;
	const double kappa2 = 0.04;
	std::mt19937 rng(2025);
	std::uniform_real_distribution<double> jitter(-0.3, 0.3);
	std::bernoulli_distribution flip(0.5);
	std::vector<double> px(n), py(n), C(n, 0.0);
	std::vector<std::map<int, double>> G(n);	// full rows, diagonal included

	for (int y = 0; y < side; y++) {
		for (int x = 0; x < side; x++) {
			int i = x + side * y;
			px[i] = x + (x > 0 && x + 1 < side ? jitter(rng) : 0.0);
			py[i] = y + (y > 0 && y + 1 < side ? jitter(rng) : 0.0);
		}
	}
	auto triangle = [&](int a, int b, int c) {
		int v[3] = {a, b, c};
		double ex[3], ey[3];		// edge opposite vertex t
		for (int t = 0; t < 3; t++) {
			ex[t] = px[v[(t + 2) % 3]] - px[v[(t + 1) % 3]];
			ey[t] = py[v[(t + 2) % 3]] - py[v[(t + 1) % 3]];
		}
		double area = 0.5 * fabs(ex[0] * ey[1] - ey[0] * ex[1]);
		for (int s = 0; s < 3; s++) {
			C[v[s]] += area / 3.0;
			for (int t = 0; t < 3; t++) {
				G[v[s]][v[t]] += (ex[s] * ex[t] + ey[s] * ey[t]) / (4.0 * area);
			}
		}
	};
	for (int y = 0; y + 1 < side; y++) {
		for (int x = 0; x + 1 < side; x++) {
			int a = x + side * y, b = a + 1, c = a + side, d = c + 1;
			if (flip(rng)) {
				triangle(a, b, d);
				triangle(a, d, c);
			} else {
				triangle(a, b, c);
				triangle(b, d, c);
			}
		}
	}
	for (int i = 0; i < n; i++) {
		G[i][i] += kappa2 * C[i];
	}
	// Q(i, j) = sum over k of K(i, k) K(k, j) / C(k).
	std::vector<double> diag(n, 0.0);
	std::vector<std::map<int, double>> upper(n);
	for (int k = 0; k < n; k++) {
		for (auto &a : G[k]) {
			for (auto &b : G[k]) {
				if (a.first < b.first) {
					upper[a.first][b.first] += a.second * b.second / C[k];
				} else if (a.first == b.first) {
					diag[a.first] += a.second * b.second / C[k];
				}
			}
		}
	}
	return make_matrix(n, diag, upper);
}

// A space-time precision R (x) S: a first-order random walk over 10 times
// (with a small ridge) and a 60 x 60 lattice with the 5-point stencil; node
// (t, s) is t 3600 + s.
static bench_matrix *space_time(void)
{
	const int nt = 10, side = 60, ns = side * side, n = nt * ns;
	typedef std::vector<std::vector<std::pair<int, double>>> rows_tp;	// full rows, diagonal included
	rows_tp R(nt), S(ns);

	for (int t = 0; t < nt; t++) {
		R[t].push_back({t, (t == 0 || t == nt - 1 ? 1.0 : 2.0) + 1e-2});
		if (t > 0) R[t].push_back({t - 1, -1.0});
		if (t + 1 < nt) R[t].push_back({t + 1, -1.0});
	}
	for (int s = 0; s < ns; s++) {
		int x = s % side, y = s / side;
		S[s].push_back({s, 4.1});
		if (x > 0) S[s].push_back({s - 1, -1.0});
		if (x + 1 < side) S[s].push_back({s + 1, -1.0});
		if (y > 0) S[s].push_back({s - side, -1.0});
		if (y + 1 < side) S[s].push_back({s + side, -1.0});
	}
	std::vector<double> diag(n, 0.0);
	std::vector<std::map<int, double>> upper(n);
	for (int t = 0; t < nt; t++) {
		for (auto &r : R[t]) {
			for (int s = 0; s < ns; s++) {
				for (auto &v : S[s]) {
					int i = t * ns + s, j = r.first * ns + v.first;
					if (i == j) {
						diag[i] = r.second * v.second;
					} else if (i < j) {
						upper[i][j] = r.second * v.second;
					}
				}
			}
		}
	}
	return make_matrix(n, diag, upper);
}

// Element (i, j) of a bench_matrix.
static inline double bench_Qfunc(int i, int j, void *arg)
{
	bench_matrix *m = (bench_matrix *) arg;
	if (i == j) {
		return m->diag[i];
	}
	int *nb = m->graph->nbs[i], len = m->graph->nnbs[i];
	int k = (int) (std::lower_bound(nb, nb + len, j) - nb);
	return m->offd[i][k];
}

static void free_matrix(bench_matrix *m)
{
	Pronvek_free_graph(m->graph);
	delete m;
}

// The matrices by name, in the order the benchmarks run them.
static const struct {
	const char *name;
	bench_matrix *(*make)(void);
} matrices[] = {
	{"lattice2d_rw2_300x300", lattice2d_rw2},
	{"lattice3d_40x40x40", lattice3d},
	{"combined_model", combined_model},
	{"mesh_kck_60k", mesh_kck},
	{"space_time_10x60x60", space_time},
};

#endif
