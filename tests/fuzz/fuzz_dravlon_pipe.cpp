// Mesh-tool matrix files from a pipe: the reader must give what it gives for
// the same bytes in a regular file (the same matrix, or a refusal in both).
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "dravlon-io.h"
#include "support.h"
#include "walk-matrix.h"

typedef struct {
	const uint8_t *data;
	size_t size;
	std::string path;
} input_tp;

// The bytes through a pipe that holds them all (NULL when it cannot).
static Pronvek_matrix_tp *read_through_pipe(const input_tp *in, bool *done)
{
	int fd[2];
	*done = false;
	fuzz_check(pipe(fd) == 0, "pipe");
	if (fcntl(fd[1], F_SETPIPE_SZ, 1 << 20) < (int) in->size + 1) {
		close(fd[0]);
		close(fd[1]);
		return NULL;
	}
	fuzz_check(in->size == 0 || write(fd[1], in->data, in->size) == (ssize_t) in->size, "write to the pipe");
	close(fd[1]);
	char name[64];
	snprintf(name, sizeof(name), "/dev/fd/%d", fd[0]);
	Pronvek_matrix_tp *M = Pronvek_read_dravlon_file(name, 0, -1);
	close(fd[0]);
	*done = true;
	return M;
}

static void read_both(void *arg)
{
	const input_tp *in = (const input_tp *) arg;
	bool done;
	Pronvek_matrix_tp *P = read_through_pipe(in, &done);
	if (!done) {
		return;
	}
	Pronvek_matrix_tp *F = Pronvek_read_dravlon_file(in->path.c_str(), 0, -1);
	fuzz_check(!P == !F, "pipe and regular file both read or both refuse");
	if (P) {
		fuzz_check(fuzz_same_matrix(P, F), "pipe and regular file give the same matrix");
	}
	Pronvek_matrix_free(P);
	Pronvek_matrix_free(F);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_init();
	input_tp in = { data, size, fuzz_path("matrix") };
	fuzz_write(in.path, data, size);
	fuzz_run(read_both, &in);
	return 0;
}
