// A new copy of a plain array, for the copy functions of problems and stores.
#ifndef PRONVEK_ARRAY_COPY_H
#define PRONVEK_ARRAY_COPY_H

#include <string.h>

#include "error-handler.h"

// A new copy (released with Free) of len elements of a; NULL for a NULL a or
// len 0. The allocation is reported under the caller's source id.
template <typename T> T *Pronvek_copy_array(const T *a, size_t len, const char *source_id)
{
	if (!a || len == 0) {
		return NULL;
	}
	T *b = (T *) Pronvek_malloc(Pronvek_nbytes(len, sizeof(T)), __FILE__, __func__, __LINE__, source_id);
	memcpy(b, a, len * sizeof(T));
	return b;
}

#endif
