// The lattice Matern model: the coefficients of (aI - L)^(nu+1) for nu = 1, 2,
// 3 in closed form, as functions of the smaller and the larger of the two
// coordinate distances, scaled by the marginal variance of the continuous
// field so that the precision parameter is the field's marginal precision.
// On a torus the coefficients of every offset congruent to the pair's are
// added; on a bounded lattice the stencil is truncated at the edges.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <limits>

#include "error-handler.h"
#include "matern.h"
#include "prec-source.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Cleared by the first call with nu < 1, which prints the notice.
static int nu_notice_pending = 1;

// Coefficient of (aI - L)^(nu+1) at the offset (du, dv), both >= 0.
static double stencil(int nu, double a, int du, int dv)
{
	int m = std::min(du, dv), M = std::max(du, dv);
	double a2 = a * a;

	switch (nu) {
	case 1:
		switch (m * 10 + M) {
		case 0:
			return a2 + 4.0;
		case 1:
			return -2.0 * a;
		case 2:
			return 1.0;
		case 11:
			return 2.0;
		}
		return 0.0;
	case 2:
		switch (m * 10 + M) {
		case 0:
			return a * (a2 + 12.0);
		case 1:
			return -3.0 * (a2 + 3.0);
		case 2:
			return 3.0 * a;
		case 3:
			return -1.0;
		case 11:
			return 6.0 * a;
		case 12:
			return -3.0;
		}
		return 0.0;
	default:
		switch (m * 10 + M) {
		case 0:
			return (a2 + 6.0) * (a2 + 6.0) + 12.0 * a2;
		case 1:
			return -4.0 * a * (a2 + 9.0);
		case 2:
			return 2.0 * (3.0 * a2 + 8.0);
		case 3:
			return -4.0 * a;
		case 4:
			return 1.0;
		case 11:
			return 12.0 * (a2 + 2.0);
		case 12:
			return -12.0 * a;
		case 13:
			return 4.0;
		case 22:
			return 6.0;
		}
		return 0.0;
	}
}

// The signed offsets within reach of the stencil (|d| <= reach) that are
// congruent to d0 modulo len on a torus; just |d0| on a bounded lattice.
// Returns their number, at most 2 reach + 1.
static int offsets(int *out, int d0, int len, int reach, int cyclic)
{
	if (!cyclic) {
		out[0] = std::abs(d0);
		return 1;
	}
	int k = 0;
	for (int d = ((d0 % len + len + reach) % len) - reach; d <= reach && k < 2 * reach + 1; d += len) {
		out[k++] = std::abs(d);
	}
	return k;
}

double Pronvek_matern2d(int i, int j, void *def)
{
	Pronvek_matern2ddef_tp *arg = (Pronvek_matern2ddef_tp *) def;

	if (arg->nu < 1) {
		if (__atomic_exchange_n(&nu_notice_pending, 0, __ATOMIC_ACQ_REL)) {
			Pronvek_notice(stdout, "\n[%1d]:%s:%1d:%s: FIXME [%s]\n", omp_get_thread_num(), __FILE__, __LINE__, __func__,
				       "nu = 0 is not well-defined for the moment; sorry about that...");
		}
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `0 == 1' is not TRUE");
		return std::numeric_limits<double>::quiet_NaN();
	}
	if (arg->nu > 3) {
		Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `arg->nu >= 0 && arg->nu <= 3' is not TRUE");
		return std::numeric_limits<double>::quiet_NaN();
	}

	int nu = arg->nu;
	double p = Pronvek_prec_source(arg->prec, arg->log_prec, arg->log_prec_omp);
	double r = Pronvek_prec_source(arg->range, arg->log_range, arg->log_range_omp);
	double kappa = sqrt(8.0 * nu) / r;
	double a = 4.0 + kappa * kappa;
	double f = pow(kappa, -2.0 * nu) / (12.566370614359172 * nu);

	int nrow = arg->nrow, ncol = arg->ncol;
	int du[9], dv[9];
	int nu_count = offsets(du, i % nrow - j % nrow, nrow, nu + 1, arg->cyclic);
	int nv_count = offsets(dv, i / nrow - j / nrow, ncol, nu + 1, arg->cyclic);
	double q = 0.0;
	for (int x = 0; x < nu_count; x++) {
		for (int y = 0; y < nv_count; y++) {
			q += stencil(nu, a, du[x], dv[y]);
		}
	}
	return p * f * q;
}

int Pronvek_make_matern2d_graph(Pronvek_graph_tp **graph_out, Pronvek_matern2ddef_tp *def)
{
	*graph_out = NULL;
	Pronvek_ASSERT_RETURN(def->nu >= 1 && def->nu <= 3, Pronvek_ERR_PARAM);

	Pronvek_graph_tp *g = NULL;
	int rc = Pronvek_make_lattice_graph(&g, def->nrow, def->ncol, def->nu + 1, def->nu + 1, def->cyclic);
	if (rc == Pronvek_SUCCESS) {
		rc = Pronvek_prune_graph(graph_out, g, Pronvek_matern2d, (void *) def);
	}
	Pronvek_free_graph(g);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}
