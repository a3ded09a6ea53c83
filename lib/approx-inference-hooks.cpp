// The user hooks of the engine: global functions and result tables through
// which the application's latent models compute derived quantities per
// configuration (userfunc0) or once at the end of the driver (userfunc1 and
// the two tables userfunc2, userfunc3). The engine never resets them.
#include <stddef.h>

#include "approx-inference.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

Pronvek_ai_ZARN_userfunc0_tp *Pronvek_ai_ZARN_userfunc0 = NULL;
int Pronvek_ai_ZARN_userfunc0_dim = 0;
Pronvek_density_tp **Pronvek_ai_ZARN_userfunc0_density = NULL;
Pronvek_ai_ZARN_userfunc1_tp *Pronvek_ai_ZARN_userfunc1 = NULL;
int Pronvek_ai_ZARN_userfunc1_dim = 0;
Pronvek_density_tp **Pronvek_ai_ZARN_userfunc1_density = NULL;
Pronvek_ai_ZARN_userfunc2_tp **Pronvek_ai_ZARN_userfunc2 = NULL;
int Pronvek_ai_ZARN_userfunc2_n = 0;
void **Pronvek_ai_ZARN_userfunc2_args = NULL;
int *Pronvek_ai_ZARN_userfunc2_len = NULL;
char **Pronvek_ai_ZARN_userfunc2_tag = NULL;
Pronvek_density_tp ***Pronvek_ai_ZARN_userfunc2_density = NULL;
Pronvek_ai_ZARN_userfunc2_tp **Pronvek_ai_ZARN_userfunc3 = NULL;
int Pronvek_ai_ZARN_userfunc3_n = 0;
void **Pronvek_ai_ZARN_userfunc3_args = NULL;
int *Pronvek_ai_ZARN_userfunc3_len = NULL;
char **Pronvek_ai_ZARN_userfunc3_tag = NULL;
Pronvek_density_tp ***Pronvek_ai_ZARN_userfunc3_density = NULL;

// Every entry of one table, in order, with the same argument record.
static void call_table(Pronvek_ai_ZARN_userfunc2_tp **table, int n, double *theta_mode, int nhyper, double *covmat,
		       Pronvek_userfunc2_arg_tp *arg)
{
	for (int number = 0; number < n; number++) {
		table[number](number, theta_mode, nhyper, covmat, (void *) arg);
	}
}

int Pronvek_ai_call_userfuncs(double *theta_mode, int nhyper, double *covmat, double *stdev_corr_neg,
			      double *stdev_corr_pos, gsl_vector *sqrt_eigen_values, gsl_matrix *eigen_vectors)
{
	if (nhyper <= 0) {
		nhyper = 0;
		theta_mode = covmat = stdev_corr_neg = stdev_corr_pos = NULL;
		sqrt_eigen_values = NULL;
		eigen_vectors = NULL;
	}
	if (Pronvek_ai_ZARN_userfunc1) {
		Pronvek_ai_ZARN_userfunc1(theta_mode, nhyper, covmat);
	}
	if (Pronvek_ai_ZARN_userfunc2 || Pronvek_ai_ZARN_userfunc3) {
		Pronvek_userfunc2_arg_tp *arg = Calloc(1, Pronvek_userfunc2_arg_tp);
		arg->stdev_corr_neg = stdev_corr_neg;
		arg->stdev_corr_pos = stdev_corr_pos;
		arg->sqrt_eigen_values = sqrt_eigen_values;
		arg->eigenvectors = eigen_vectors;
		if (Pronvek_ai_ZARN_userfunc2) {
			call_table(Pronvek_ai_ZARN_userfunc2, Pronvek_ai_ZARN_userfunc2_n, theta_mode, nhyper, covmat, arg);
		}
		if (Pronvek_ai_ZARN_userfunc3) {
			call_table(Pronvek_ai_ZARN_userfunc3, Pronvek_ai_ZARN_userfunc3_n, theta_mode, nhyper, covmat, arg);
		}
		Free(arg);
	}
	return Pronvek_SUCCESS;
}
