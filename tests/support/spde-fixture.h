// Fixtures of the SPDE2 and SPDE3 models: random small models held densely,
// written as mesh-tool matrix files under a prefix, and the dense precision
// computed from its formula. Header only.
#ifndef ZARN_TEST_SPDE_FIXTURE_H
#define ZARN_TEST_SPDE_FIXTURE_H

#include <math.h>
#include <omp.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravlon_fixtures.h"
#include "graph.h"
#include "openmp.h"

namespace spdefix {

// The transforms of the third field, written out.
inline double psi_identity(double x) { return x; }
inline double psi_log(double x) { return exp(x); }
inline double psi_shiftedlog(double x) { return 2.0 * exp(x) - 1.0; }
inline double psi_logit(double x) { return (1.0 - exp(x)) / (1.0 + exp(x)); }
inline double psi_oldlogit(double x) { return cos(3.141592653589793 / (1.0 + exp(-x))); }

// A transform by its SPDE3 name, its function, and the SPDE2 name of the same
// function (NULL when SPDE2 has none).
struct transform_case {
	const char *name;
	double (*psi)(double);
	const char *spde2_name;
};

inline const transform_case transforms[] = {
	{"identity", psi_identity, "IDENTITY"},
	{"log", psi_log, NULL},
	{"ShiftedLog", psi_shiftedlog, "log"},
	{"logit", psi_logit, NULL},
	{"oldlogit", psi_oldlogit, "logit"},
};

// Sets slot t of each of the value slots to theta.
inline void set_theta(double ***slots, const std::vector<double> &theta, int t = 0)
{
	for (size_t k = 0; k < theta.size(); k++) {
		slots[k][t][0] = theta[k];
	}
}

// A dense matrix, element (i, j) at i ncol + j.
struct mat {
	int nrow = 0, ncol = 0;
	std::vector<double> a;
	double &operator()(int i, int j) { return a[(size_t) i * ncol + j]; }
	double operator()(int i, int j) const { return a[(size_t) i * ncol + j]; }
};

inline mat zeros(int nrow, int ncol)
{
	mat m;
	m.nrow = nrow;
	m.ncol = ncol;
	m.a.assign((size_t) nrow * ncol, 0.0);
	return m;
}

// An SPDE2 model (nm = 3) or SPDE3 model (nm = 4).
struct model {
	int n = 0, ntheta = 0, nm = 3;
	mat B[4], M[4];
	std::vector<mat> BLC;			       // at most one
};

// Entries of m with a random value in (-1, 1) each with probability p.
inline void sprinkle(mat &m, double p, std::mt19937 &rng)
{
	std::uniform_real_distribution<double> u(-1.0, 1.0), c(0.0, 1.0);
	for (double &x : m.a) {
		if (c(rng) < p) {
			x = u(rng);
		}
	}
}

// Random B (dense, small values) and sparse M; M1 is not symmetric, M0 and M2
// are. With nrow3 >= 0 an SPDE3 model whose M3 has nrow3 rows.
inline model random_model(int n, int ntheta, int nrow3, std::mt19937 &rng)
{
	model md;
	md.n = n;
	md.ntheta = ntheta;
	md.nm = (nrow3 >= 0 ? 4 : 3);
	std::uniform_real_distribution<double> u(-0.5, 0.5), pos(0.5, 2.0);
	for (int m = 0; m < md.nm; m++) {
		int rows = (m == 3 ? nrow3 : n);
		md.B[m] = zeros(rows, ntheta + 1);
		for (double &x : md.B[m].a) {
			x = u(rng);
		}
		md.M[m] = zeros(rows, n);
		sprinkle(md.M[m], (m == 3 ? 0.4 : 0.3), rng);
	}
	for (int m = 0; m < 3; m += 2) {
		mat &M = md.M[m];
		for (int i = 0; i < n; i++) {
			M(i, i) = pos(rng);
			for (int j = 0; j < i; j++) {
				M(j, i) = M(i, j);
			}
		}
	}
	return md;
}

// Writes m as a sparse file of its non-zero entries (column-major arrays).
inline void write_sparse(const std::string &path, const mat &m)
{
	std::vector<dravlon::entry> e;
	for (int j = 0; j < m.ncol; j++) {
		for (int i = 0; i < m.nrow; i++) {
			if (m(i, j) != 0.0) {
				e.push_back({i, j, m(i, j)});
			}
		}
	}
	dravlon::write_file(path, dravlon::sparse(m.nrow, m.ncol, e, 0, false, false));
}

inline void write_dense(const std::string &path, const mat &m)
{
	std::vector<double> v;
	for (int j = 0; j < m.ncol; j++) {
		for (int i = 0; i < m.nrow; i++) {
			v.push_back(m(i, j));
		}
	}
	dravlon::write_file(path, dravlon::dense(m.nrow, m.ncol, v, false, false));
}

// The files prefix "B0", "M0", ... and prefix "BLC" when the model has one.
inline void write_model(const std::string &prefix, const model &md)
{
	for (int m = 0; m < md.nm; m++) {
		write_dense(prefix + "B" + std::to_string(m), md.B[m]);
		write_sparse(prefix + "M" + std::to_string(m), md.M[m]);
	}
	if (!md.BLC.empty()) {
		write_dense(prefix + "BLC", md.BLC[0]);
	}
}

// phi_m(i) at theta.
inline double phi(const model &md, int m, int i, const std::vector<double> &theta)
{
	double v = md.B[m](i, 0);
	for (int k = 0; k < md.ntheta; k++) {
		v += theta[k] * md.B[m](i, k + 1);
	}
	return v;
}

// The dense precision (row-major n x n) from its formula, Psi = psi(phi_2).
inline mat dense_Q(const model &md, const std::vector<double> &theta, const std::function<double(double)> &psi)
{
	int n = md.n;
	mat Q = zeros(n, n);
	std::vector<double> T(n), K(n), P(n);
	for (int i = 0; i < n; i++) {
		T[i] = exp(phi(md, 0, i, theta));
		K[i] = exp(phi(md, 1, i, theta));
		P[i] = psi(phi(md, 2, i, theta));
	}
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			double v = K[i] * K[j] * md.M[0](i, j) + K[i] * P[i] * md.M[1](i, j) + K[j] * P[j] * md.M[1](j, i) +
				   md.M[2](i, j);
			if (md.nm == 4) {
				for (int r = 0; r < md.M[3].nrow; r++) {
					v += md.M[3](r, i) * md.M[3](r, j) * exp(phi(md, 3, r, theta));
				}
			}
			Q(i, j) = T[i] * T[j] * v;
		}
	}
	return Q;
}

// Qfunc at every pair (i, j) of n nodes, on the graph or not, row by row,
// read at the calling thread's slots.
inline std::vector<double> all_values(Pronvek_Qfunc_tp *Qfunc, void *arg, int n)
{
	std::vector<double> v;
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			v.push_back(Qfunc(i, j, arg));
		}
	}
	return v;
}

// A team of nthreads threads, thread w with Pronvek_thread_id w % ref.size()
// (so that workers share an id, as in the library's node-splitting regions),
// computes all_values rounds times; returns how many of them differ in any
// bit from ref[id], the values at id on one thread.
inline int concurrent_mismatches(Pronvek_Qfunc_tp *Qfunc, void *arg, int n, const std::vector<std::vector<double> > &ref,
				 int nthreads, int rounds)
{
	int bad = 0, nid = (int) ref.size(), caller = Pronvek_thread_id;
#pragma omp parallel num_threads(nthreads) reduction(+ : bad)
	{
		Pronvek_thread_id = omp_get_thread_num() % nid;
		for (int r = 0; r < rounds; r++) {
			bad += (all_values(Qfunc, arg, n) != ref[Pronvek_thread_id]);
		}
		Pronvek_thread_id = 0;
	}
	Pronvek_thread_id = caller;
	return bad;
}

// A positive definite SPDE2 model on a path of n nodes: M0 = C (diagonal),
// M1 = G (path Laplacian plus 0.1 on the diagonal), M2 = G C^-1 G, random
// B0 and B1, B2 = 0 (so Psi = 1 for the "log" transform).
inline model spd_model(int n, int ntheta, std::mt19937 &rng)
{
	model md;
	md.n = n;
	md.ntheta = ntheta;
	std::uniform_real_distribution<double> u(-0.3, 0.3), pos(0.5, 1.5);
	for (int m = 0; m < 3; m++) {
		md.B[m] = zeros(n, ntheta + 1);
		md.M[m] = zeros(n, n);
	}
	for (int m = 0; m < 2; m++) {
		for (double &x : md.B[m].a) {
			x = u(rng);
		}
	}
	mat &C = md.M[0], &G = md.M[1], &G2 = md.M[2];
	for (int i = 0; i < n; i++) {
		C(i, i) = pos(rng);
		G(i, i) = 0.1;
	}
	for (int i = 0; i + 1 < n; i++) {
		G(i, i) += 1.0;
		G(i + 1, i + 1) += 1.0;
		G(i, i + 1) = G(i + 1, i) = -1.0;
	}
	for (int i = 0; i < n; i++) {
		for (int j = 0; j < n; j++) {
			for (int k = 0; k < n; k++) {
				G2(i, j) += G(i, k) * G(k, j) / C(k, k);
			}
		}
	}
	return md;
}

// One bad model: an edit of a good one, the transform to build it with, and
// the pattern that the stop's message must match.
struct refusal {
	const char *label;
	std::function<void(model &)> edit;
	const char *transform;
	const char *err;
};

// Each row's model, written under a fresh prefix and built by build(prefix,
// transform), ends the process with status 1 and its message.
inline void expect_refusals(const model &good, const std::vector<refusal> &rows,
			    const std::function<void(const char *, const char *)> &build)
{
	static int counter = 0;
	for (const refusal &r : rows) {
		model md = good;
		r.edit(md);
		std::string prefix = dravlon::temp_path("refused" + std::to_string(counter++)) + "-";
		write_model(prefix, md);
		EXPECT_EXIT(build(prefix.c_str(), r.transform), ::testing::ExitedWithCode(1), r.err) << r.label;
	}
}

}				// namespace spdefix

#endif
