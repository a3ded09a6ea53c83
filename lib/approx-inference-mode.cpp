// The mode phase of the engine driver: the mode of the hyperparameter
// posterior, its Hessian with the local search, the eigen-repair and the
// standard-deviation corrections.
#include "approx-inference-driverP.h"
#include "error-handler.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Stand-in: the mode search and the Hessian of the hyperparameters replace
// this refusal.
int Pronvek_ai_mode_phase(driver_tp *w)
{
	(void) w;
	Pronvek_ERROR_MSG(Pronvek_ERR_NOT_IMPL, "the mode search of the hyperparameters is not yet available");
	return Pronvek_ERR_NOT_IMPL;
}

int Pronvek_ai_stdev_corrections(driver_tp *w)
{
	(void) w;
	return Pronvek_SUCCESS;
}

int Pronvek_ai_mode_free(driver_tp *w)
{
	(void) w;
	return Pronvek_SUCCESS;
}
