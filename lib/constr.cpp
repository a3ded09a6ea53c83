// Linear constraints A x = e (hard) or A x + eps = e with eps ~ N(0, S) (soft,
// S diagonal or full) on the nodes of a graph: creation, release, copies,
// optional row scaling and the internal part (factor, log-determinant and
// sparsity mask of S), evaluation of A x - e and of its S^-1 quadratic form,
// and the restatement on the free nodes of a problem with fixed nodes.
//
// A constraint record owns its arrays and its internal part. The dense
// matrices are column-major; nc is expected to be small against n.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "error-handler.h"
#include "lapack-interface.h"
#include "problem-setup.h"
#include "utils.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_make_empty_constr(Pronvek_constr_tp **constr_out)
{
	if (!constr_out) {
		return Pronvek_SUCCESS;
	}
	*constr_out = Calloc(1, Pronvek_constr_tp);
	(*constr_out)->intern = Calloc(1, Pronvek_constr_intern_tp);
	return Pronvek_SUCCESS;
}

// Releases the factor, log-determinant and mask of the internal part.
static void free_intern_fields(Pronvek_constr_tp *constr)
{
	if (constr->intern) {
		Free(constr->intern->chol);
		Free(constr->intern->mask);
		Free(constr->intern->logdet);
	}
}

int Pronvek_free_constr(Pronvek_constr_tp *constr)
{
	if (!constr) {
		return Pronvek_SUCCESS;
	}
	Free(constr->a_matrix);
	Free(constr->e_vector);
	Free(constr->errcov_diagonal);
	Free(constr->errcov_general);
	free_intern_fields(constr);
	Free(constr->intern);
	Free(constr);
	return Pronvek_SUCCESS;
}

int Pronvek_duplicate_constr(Pronvek_constr_tp **constr_out, Pronvek_constr_tp *constr, Pronvek_graph_tp *graph)
{
	return Pronvek_recomp_constr(constr_out, constr, NULL, NULL, NULL, graph, NULL);
}

// Divides row r of A and e_r by s_r = max_i |A_ri| and S by the matching
// factors. A hard row without any non-zero coefficient cannot be scaled and is
// refused (error 9); a soft one is left as it is, since its information is in
// S alone. Returns 0 or 9 (reported), with nothing changed on failure.
static int scale_rows(Pronvek_constr_tp *constr, int n)
{
	int nc = constr->nc;
	int soft = (constr->errcov_diagonal || constr->errcov_general);
	std::vector<double> s(nc, 0.0);

	for (int i = 0; i < n; i++) {
		const double *col = constr->a_matrix + (size_t) i * nc;
		for (int r = 0; r < nc; r++) {
			s[r] = std::max(s[r], fabs(col[r]));
		}
	}
	for (int r = 0; r < nc; r++) {
		if (s[r] == 0.0) {
			if (soft) {
				s[r] = 1.0;
			} else {
				char *msg = NULL;
				Pronvek_sprintf(&msg, "Constraint row %1d has only zero coefficients and cannot be scaled", r);
				Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, msg);
				Free(msg);
				return Pronvek_ERR_PARAM;
			}
		}
	}
	if (std::all_of(s.begin(), s.end(), [](double v) { return v == 1.0; })) {
		return Pronvek_SUCCESS;
	}

	for (int i = 0; i < n; i++) {
		double *col = constr->a_matrix + (size_t) i * nc;
		for (int r = 0; r < nc; r++) {
			col[r] /= s[r];
		}
	}
	for (int r = 0; r < nc; r++) {
		constr->e_vector[r] /= s[r];
	}
	if (constr->errcov_diagonal) {
		for (int r = 0; r < nc; r++) {
			constr->errcov_diagonal[r] /= s[r] * s[r];
		}
	}
	if (constr->errcov_general) {
		for (int t = 0; t < nc; t++) {
			for (int r = 0; r < nc; r++) {
				constr->errcov_general[r + t * nc] /= s[r] * s[t];
			}
		}
	}
	if (soft) {
		free_intern_fields(constr);
	}
	return Pronvek_SUCCESS;
}

// Completes the record: optional row scaling (scale_constr != 0), then for soft
// constraints the missing fields of the internal part (created when absent).
//   constr : the record, changed in place; NULL is accepted
//   graph  : its graph; graph->n is the number of columns of A
// Returns 0, 9 for a hard row of zeros under scaling, or 17 when a full S is
// not positive definite (the rest of the internal part is then not built).
int Pronvek_prepare_constr(Pronvek_constr_tp *constr, Pronvek_graph_tp *graph, int scale_constr)
{
	if (!constr) {
		return Pronvek_SUCCESS;
	}
	int nc = constr->nc;

	if (scale_constr && nc > 0) {
		Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
		int rc = scale_rows(constr, graph->n);
		if (rc != Pronvek_SUCCESS) {
			return rc;
		}
	}
	if (!constr->errcov_diagonal && !constr->errcov_general) {
		return Pronvek_SUCCESS;
	}

	if (!constr->intern) {
		constr->intern = Calloc(1, Pronvek_constr_intern_tp);
	}
	Pronvek_constr_intern_tp *in = constr->intern;
	if (constr->errcov_diagonal) {
		const double *S = constr->errcov_diagonal;
		if (!in->chol) {
			in->chol = Calloc(std::max(nc, 1), double);
			for (int r = 0; r < nc; r++) {
				in->chol[r] = sqrt(S[r]);
			}
		}
		if (!in->mask) {
			in->mask = Calloc(std::max(nc, 1), char);
			memset(in->mask, 1, (size_t) nc);
		}
		if (!in->logdet) {
			in->logdet = Calloc(1, double);
			for (int r = 0; r < nc; r++) {
				*in->logdet += log(S[r]);
			}
		}
	} else {
		const double *S = constr->errcov_general;
		if (!in->chol) {
			int rc = Pronvek_comp_chol_general(&in->chol, constr->errcov_general, nc, NULL, Pronvek_ERR_CONSTR);
			if (rc != Pronvek_SUCCESS) {
				Pronvek_ERROR(rc);
				return rc;
			}
		}
		if (!in->logdet) {
			in->logdet = Calloc(1, double);
			for (int r = 0; r < nc; r++) {
				*in->logdet += 2.0 * log(in->chol[r + r * nc]);
			}
		}
		if (!in->mask) {
			size_t nn = (size_t) nc * nc;
			std::vector<double> Sinv(S, S + nn);
			int rc = Pronvek_comp_posdef_inverse(Sinv.data(), nc);
			if (rc != Pronvek_SUCCESS) {
				Pronvek_ERROR(rc);
				return rc;
			}
			double tol = Pronvek_eps(0.5);
			in->mask = Calloc(std::max(nn, (size_t) 1), char);
			for (size_t k = 0; k < nn; k++) {
				in->mask[k] = (fabs(Sinv[k]) >= tol ? 1 : 0);
			}
		}
	}
	return Pronvek_SUCCESS;
}

// value <- A x - e (when value is not NULL) and *sqr_value <- (A x - e)^T S^-1 (A x - e)
// for soft constraints, 0 for hard ones (when sqr_value is not NULL).
//   x      : graph->n values
//   constr : a prepared record (soft constraints need intern->chol for a full S)
// Returns 0, 4 for missing arguments, or 2 when the solve with S fails
// (reported; value is already written).
int Pronvek_eval_constr(double *value, double *sqr_value, double *x, Pronvek_constr_tp *constr, Pronvek_graph_tp *graph)
{
	Pronvek_ASSERT_RETURN(constr, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);
	Pronvek_ASSERT_RETURN(x, Pronvek_ERR_ARG);

	int nc = constr->nc, n = graph->n;
	if (nc <= 0) {
		if (sqr_value) {
			*sqr_value = 0.0;
		}
		return Pronvek_SUCCESS;
	}
	std::vector<double> res(constr->e_vector, constr->e_vector + nc);
	for (int r = 0; r < nc; r++) {
		res[r] = -res[r];
	}
	for (int i = 0; i < n; i++) {
		const double *col = constr->a_matrix + (size_t) i * nc;
		double xi = x[i];
		for (int r = 0; r < nc; r++) {
			res[r] += col[r] * xi;
		}
	}
	if (value) {
		std::copy(res.begin(), res.end(), value);
	}

	if (sqr_value) {
		double q = 0.0;
		if (constr->errcov_diagonal) {
			for (int r = 0; r < nc; r++) {
				q += res[r] * res[r] / constr->errcov_diagonal[r];
			}
		} else if (constr->errcov_general) {
			Pronvek_ASSERT_RETURN(constr->intern && constr->intern->chol, Pronvek_ERR_PTR);
			std::vector<double> y(nc);
			int rc = Pronvek_solveAxb_posdef(y.data(), constr->intern->chol, res.data(), nc, 1);
			if (rc != Pronvek_SUCCESS) {
				Pronvek_ERROR(rc);
				return rc;
			}
			for (int r = 0; r < nc; r++) {
				q += res[r] * y[r];
			}
		}
		*sqr_value = q;
	}
	return Pronvek_SUCCESS;
}

// A new record with nc rows and room for n columns, the error covariances
// present in src (diagonal: nc; full: nc x nc) allocated but not filled.
static Pronvek_constr_tp *new_constr_like(const Pronvek_constr_tp *src, int nc, int n)
{
	Pronvek_constr_tp *c = NULL;
	Pronvek_make_empty_constr(&c);
	size_t nA = std::max((size_t) nc * (size_t) n, (size_t) 1);
	c->nc = nc;
	c->a_matrix = Calloc(nA, double);
	c->e_vector = Calloc(std::max(nc, 1), double);
	if (src->errcov_diagonal) {
		c->errcov_diagonal = Calloc(std::max(nc, 1), double);
	}
	if (src->errcov_general) {
		c->errcov_general = Calloc(std::max((size_t) nc * nc, (size_t) 1), double);
	}
	return c;
}

// Restates constr, given on graph, on the free nodes of sub_graph.
//   constr_out : out, the new record, or NULL when constr is NULL or no row
//                touches a free node (directly, or through S^-1 for a full S)
//   x          : graph->n values; those of the fixed nodes are used (NULL: zeros)
//   b_add      : out when not NULL, sub_n values: the linear term that carries
//                the right-hand side of soft constraints (zeroed first)
//   fixed_value: graph->n flags, non-zero = fixed; NULL makes a plain copy on graph
//   sub_graph  : the graph of the free nodes with its mother index
// The given record must be prepared (its mask is read for a full S). Returns 0
// or the code of a failed preparation or solve.
int Pronvek_recomp_constr(Pronvek_constr_tp **constr_out, Pronvek_constr_tp *constr, double *x, double *b_add,
			  char *fixed_value, Pronvek_graph_tp *graph, Pronvek_graph_tp *sub_graph)
{
	Pronvek_ASSERT_RETURN(constr_out, Pronvek_ERR_ARG);
	*constr_out = NULL;
	if (!constr) {
		return Pronvek_SUCCESS;
	}
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_ARG);

	int nc = constr->nc, n = graph->n;
	if (!fixed_value) {
		Pronvek_constr_tp *c = new_constr_like(constr, nc, n);
		if (nc > 0) {
			memcpy(c->a_matrix, constr->a_matrix, (size_t) nc * n * sizeof(double));
			memcpy(c->e_vector, constr->e_vector, (size_t) nc * sizeof(double));
			if (constr->errcov_diagonal) {
				memcpy(c->errcov_diagonal, constr->errcov_diagonal, (size_t) nc * sizeof(double));
			}
			if (constr->errcov_general) {
				memcpy(c->errcov_general, constr->errcov_general, (size_t) nc * nc * sizeof(double));
			}
		}
		int rc = Pronvek_prepare_constr(c, graph, 0);
		if (rc != Pronvek_SUCCESS) {
			Pronvek_free_constr(c);
			return rc;
		}
		*constr_out = c;
		return Pronvek_SUCCESS;
	}

	Pronvek_ASSERT_RETURN(sub_graph, Pronvek_ERR_ARG);
	int sub_n = sub_graph->n;
	const int *map = sub_graph->mothergraph_idx;
	Pronvek_ASSERT_RETURN(map || sub_n == 0, Pronvek_ERR_PTR);
	if (b_add) {
		memset(b_add, 0, (size_t) sub_n * sizeof(double));
	}

	std::vector<char> keep(nc, 0);
	for (int r = 0; r < nc; r++) {
		for (int k = 0; k < sub_n && !keep[r]; k++) {
			keep[r] = (constr->a_matrix[r + (size_t) map[k] * nc] != 0.0);
		}
	}
	if (constr->errcov_general && !constr->errcov_diagonal && constr->intern && constr->intern->mask) {
		const char *mask = constr->intern->mask;
		for (int r = 0; r < nc; r++) {
			for (int t = 0; t < nc && !keep[r]; t++) {
				keep[r] = (t != r && keep[t] && mask[r + t * nc]);
			}
		}
	}
	std::vector<int> rows;
	for (int r = 0; r < nc; r++) {
		if (keep[r]) {
			rows.push_back(r);
		}
	}
	if (rows.empty()) {
		return Pronvek_SUCCESS;
	}

	int m = (int) rows.size();
	Pronvek_constr_tp *c = new_constr_like(constr, m, sub_n);
	for (int a = 0; a < m; a++) {
		int row = rows[a];
		double e = constr->e_vector[row];
		for (int j = 0; j < n; j++) {
			if (fixed_value[j]) {
				e -= constr->a_matrix[row + (size_t) j * nc] * (x ? x[j] : 0.0);
			}
		}
		c->e_vector[a] = e;
		for (int k = 0; k < sub_n; k++) {
			c->a_matrix[a + (size_t) k * m] = constr->a_matrix[row + (size_t) map[k] * nc];
		}
		if (constr->errcov_diagonal) {
			c->errcov_diagonal[a] = constr->errcov_diagonal[rows[a]];
		}
		if (constr->errcov_general) {
			for (int b = 0; b < m; b++) {
				c->errcov_general[a + b * m] = constr->errcov_general[rows[a] + rows[b] * nc];
			}
		}
	}

	int rc = Pronvek_prepare_constr(c, sub_graph, 1);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_free_constr(c);
		return rc;
	}
	if (c->errcov_diagonal || c->errcov_general) {
		// The right-hand side moves into the linear term: conditioning on
		// A'x + eps = 0 with the mean shifted by Q^-1 A'^T S'^-1 e' gives the
		// same conditional law as conditioning on A'x + eps = e'.
		std::vector<double> y(m);
		if (c->errcov_diagonal) {
			for (int a = 0; a < m; a++) {
				y[a] = c->e_vector[a] / c->errcov_diagonal[a];
			}
		} else {
			rc = Pronvek_solveAxb_posdef(y.data(), c->intern->chol, c->e_vector, m, 1);
			if (rc != Pronvek_SUCCESS) {
				Pronvek_ERROR(rc);
				Pronvek_free_constr(c);
				return rc;
			}
		}
		if (b_add) {
			for (int k = 0; k < sub_n; k++) {
				const double *col = c->a_matrix + (size_t) k * m;
				double s = 0.0;
				for (int a = 0; a < m; a++) {
					s += col[a] * y[a];
				}
				b_add[k] += s;
			}
		}
		memset(c->e_vector, 0, (size_t) m * sizeof(double));
	}
	*constr_out = c;
	return Pronvek_SUCCESS;
}

// Debugging dump of the record on graph (stdout when fp is NULL); nothing for
// a NULL record. Returns 0.
int Pronvek_print_constr(FILE *fp, Pronvek_constr_tp *constr, Pronvek_graph_tp *graph)
{
	if (!constr) {
		return Pronvek_SUCCESS;
	}
	fp = (fp ? fp : stdout);
	int nc = constr->nc, n = (graph ? graph->n : 0);
	const double *chol = (constr->intern ? constr->intern->chol : NULL);

	fprintf(fp, "n_constr %d\n", nc);
	for (int r = 0; r < nc; r++) {
		fprintf(fp, "constraint %d, e= %f\na[%1d, ] = ", r, constr->e_vector[r], r);
		for (int i = 0; i < n; i++) {
			fprintf(fp, " %9.6f", constr->a_matrix[r + (size_t) i * nc]);
		}
		fprintf(fp, "\n");
	}
	if (constr->errcov_diagonal) {
		fprintf(fp, "errcov_diagonal ");
		for (int r = 0; r < nc; r++) {
			fprintf(fp, " %12.6f", constr->errcov_diagonal[r]);
		}
		fprintf(fp, "\n");
		if (chol) {
			fprintf(fp, "intern->chol ");
			for (int r = 0; r < nc; r++) {
				fprintf(fp, " %12.6f", chol[r]);
			}
			fprintf(fp, "\n");
		}
	} else if (constr->errcov_general) {
		const double *mats[2] = { constr->errcov_general, chol };
		const char *titles[2] = { "errcov_general\n", "intern->chol\n" };
		for (int w = 0; w < 2 && mats[w]; w++) {
			fprintf(fp, "%s", titles[w]);
			for (int r = 0; r < nc; r++) {
				fprintf(fp, "%1d: ", r);
				for (int t = 0; t <= r; t++) {
					fprintf(fp, " %12.6f", mats[w][r + t * nc]);
				}
				fprintf(fp, "\n");
			}
		}
	}
	return Pronvek_SUCCESS;
}
