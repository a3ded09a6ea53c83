// PBM pictures of graphs, reordered graphs and sparse Cholesky factors.
//
// Every picture scales a matrix of side N down to S = min(N, M) pixels for a
// positive limit M; the pictures are built in memory and written in one pass.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include <gsl/gsl_math.h>

#include "bitmap.h"
#include "error-handler.h"

// Draws matrix patterns into memory and writes them as packed PBM bits. Each drawing routine asks
// scaling for the picture side and factor, then maps indices with pixel. The graph and TAUCS
// routines fill one byte per pixel and leave the packing to Pronvek_bitmap_image, while the band
// routine sets bits directly and writes its own file. The outer routines choose a file name, call
// the drawing routine and free the name. The two globals are read while a picture is drawn, so
// they must be set beforehand.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_bitmap_max_dimension = -1;
int Pronvek_bitmap_swap = 0;

// Picture side and scale for a matrix of side n.
typedef struct {
	int side;
	double scale;
} scaling_tp;

// With M = 100, n = 1000 gives side 100 and scale 0.1, while n = 50 keeps side 50 and scale 1. A
// picture is never enlarged.
static scaling_tp scaling(int n)
{
	int M = Pronvek_bitmap_max_dimension;
	scaling_tp sc = { n, 1.0 };
	if (M > 0 && M < n) {
		sc.side = M;
		sc.scale = (double) M / (double) n;
	}
	return sc;
}

static int pixel(const scaling_tp &sc, int k)
{
	// Truncation keeps the result below the side for k < n: with n = 1000 and M = 300, k = 999
	// gives 299.7 and so pixel 299, and k = 0 to 3 share pixel 0.
	return (int) (k * sc.scale);
}

int Pronvek_bitmap_image(const char *filename, unsigned char *ptr, int width, int height)
{
	// The cast makes the product a size_t, so a large picture does not overflow int. A null ptr
	// passes only for a picture without pixels.
	Pronvek_ASSERT_RETURN(filename && width >= 0 && height >= 0 && (ptr || (size_t) width * height == 0), Pronvek_ERR_ARG);

	FILE *fp = fopen(filename, "wb");
	if (!fp) {
		Pronvek_ERROR(Pronvek_ERR_FOPEN);
		return Pronvek_ERR_FOPEN;
	}

	// The blank after the height is the single whitespace that PBM expects before the raster, so
	// nothing else may be printed here.
	fprintf(fp, "P4 %1d %1d ", width, height);
	for (size_t y = 0; y < (size_t) height; y++) {
		const unsigned char *row = ptr + y * (size_t) width;
		unsigned char byte = 0;
		for (int x = 0; x < width; x++) {
			if (row[x]) {
				// Pixel x = 9 goes to bit 6 of the second byte of its row.
				Pronvek_setbit(&byte, 7 - (x % 8));
			}
			// The second condition flushes a partly filled byte at the end of a row: width 10
			// writes two bytes, the last with six zero padding bits. Without it, the next row
			// would start inside this byte.
			if (x % 8 == 7 || x == width - 1) {
				fputc(byte, fp);
				byte = 0;
			}
		}
	}
	fclose(fp);
	return Pronvek_SUCCESS;
}

int Pronvek_bitmap_graph__intern(Pronvek_graph_tp *graph, const char *filename, int *position)
{
	// An empty graph may come with a null position, because data() of an empty vector can be null.
	Pronvek_ASSERT_RETURN(graph && filename && (position || graph->n == 0), Pronvek_ERR_ARG);

	scaling_tp sc = scaling(graph->n);
	size_t S = (size_t) sc.side;
	std::vector<unsigned char> bitmap(S * S, 0);

	for (int i = 0; i < graph->n; i++) {
		size_t col = (size_t) pixel(sc, position[i]);
		bitmap[col * S + col] = 1;
		for (int k = 0; k < graph->nnbs[i]; k++) {
			// Neighbours are renumbered through position as well, so both coordinates are in the
			// drawn order. An entry's mirror image appears only if the neighbour's own list names
			// node i.
			size_t row = (size_t) pixel(sc, position[graph->nbs[i][k]]);
			bitmap[row * S + col] = 1;
		}
	}
	Pronvek_CALL(Pronvek_bitmap_image(filename, bitmap.data(), sc.side, sc.side));
	return Pronvek_SUCCESS;
}

// Forms "<prefix><suffix>" and draws the graph into it.
static int graph_picture(const char *prefix, const char *suffix, Pronvek_graph_tp *graph, int *position)
{
	char *filename = NULL;
	Pronvek_CALL(Pronvek_sprintf(&filename, "%s%s", prefix, suffix));
	// The code is held in rc so that the name is freed after a failed drawing too.
	int rc = Pronvek_bitmap_graph__intern(graph, filename, position);
	Free(filename);
	return rc;
}

int Pronvek_bitmap_graph(const char *prefix, int *remap, Pronvek_graph_tp *graph)
{
	Pronvek_ASSERT_RETURN(graph, Pronvek_ERR_PTR);

	const char *body = (prefix ? prefix : "graph");
	std::vector<int> identity(graph->n);
	for (int i = 0; i < graph->n; i++) {
		identity[i] = i;
	}

	Pronvek_CALL(graph_picture(body, ".pbm", graph, identity.data()));
	if (remap) {
		Pronvek_CALL(graph_picture(body, "-reordered.pbm", graph, remap));
	}
	return Pronvek_SUCCESS;
}

int Pronvek_bitmap_problem(const char *prefix, Pronvek_problem_tp *problem)
{
	Pronvek_ASSERT_RETURN(problem, Pronvek_ERR_PTR);

	Pronvek_CALL(Pronvek_bitmap_graph(prefix, problem->sub_sm_fact.remap, problem->sub_graph));
	Pronvek_CALL(Pronvek_bitmap_factorisation(prefix, &problem->sub_sm_fact, problem->sub_graph));
	return Pronvek_SUCCESS;
}

// The graph is not checked here: the band routine checks it itself, and the TAUCS branch does not
// use it.
int Pronvek_bitmap_factorisation(const char *prefix, Pronvek_sm_fact_tp *sm_fact, Pronvek_graph_tp *graph)
{
	Pronvek_ASSERT_RETURN(sm_fact, Pronvek_ERR_PTR);

	switch (sm_fact->smtp) {
	case Pronvek_SMTP_BAND:
		Pronvek_CALL(Pronvek_bitmap_factorisation_BAND(prefix, sm_fact->bchol, graph, sm_fact->remap, sm_fact->bandwidth));
		break;
	case Pronvek_SMTP_TAUCS:
		Pronvek_CALL(Pronvek_bitmap_factorisation_TAUCS(prefix, sm_fact->TAUCS_L));
		break;
	case Pronvek_SMTP_PROFILE:
		Pronvek_CALL(Pronvek_bitmap_factorisation_PROFILE(prefix, sm_fact, graph));
		break;
	default:
		Pronvek_ERROR(Pronvek_ERR_INTERNAL);
		return Pronvek_ERR_INTERNAL;
	}
	return Pronvek_SUCCESS;
}

// "<prefix or fallback>_L.pbm", then the drawing routine on it.
template <typename Draw> static int factor_picture(const char *prefix, const char *fallback, Draw draw)
{
	char *filename = NULL;
	// The suffix is added to the fallback too, so a null prefix with "band_L" gives
	// "band_L_L.pbm".
	Pronvek_CALL(Pronvek_sprintf(&filename, "%s_L.pbm", prefix ? prefix : fallback));
	int rc = draw(filename);
	Free(filename);
	if (rc != Pronvek_SUCCESS) {
		Pronvek_ERROR(rc);
	}
	return rc;
}

int Pronvek_bitmap_factorisation_BAND(const char *prefix, double *bchol, Pronvek_graph_tp *graph, int *remap,
				      int bandwidth)
{
	// Capturing by reference is enough, since factor_picture calls the lambda before it returns.
	return factor_picture(prefix, "band_L", [&](const char *filename) {
		return Pronvek_bitmap_factorisation_BAND__intern(filename, bchol, graph, remap, bandwidth);
	});
}

int Pronvek_bitmap_factorisation_BAND__intern(const char *filename, double *bchol, Pronvek_graph_tp *graph, int *remap,
					      int bandwidth)
{
	(void) remap;			       // the factor is drawn as stored
	Pronvek_ASSERT_RETURN(filename && graph && bandwidth >= 0 && (bchol || graph->n == 0), Pronvek_ERR_ARG);

	int N = graph->n, bw = bandwidth;
	scaling_tp sc = scaling(N);
	int S = sc.side;
	// Rounds up to whole bytes: S = 10 needs 2 bytes per row.
	size_t rowbytes = ((size_t) S + 7) / 8;
	std::vector<unsigned char> bits(rowbytes * (size_t) S, 0);

	for (int i = 0; i < N; i++) {
		// The last columns have fewer rows than the band allows: with N = 5 and bw = 2, column 3
		// stops at row 4 instead of 5.
		int last = (i + bw < N - 1 ? i + bw : N - 1);
		// With bw = 2, L(3, 2) is read at 2 * 2 + 3 = 7, which is one past the diagonal of column
		// 2 at 6.
		for (int j = i; j <= last; j++) {
			// LAPACK lower band storage: L(j, i) at (j - i) + i (bw + 1)
			double Lji = bchol[(size_t) i * (size_t) bw + (size_t) j];
			// The tolerance scales with the larger magnitude, so against 0.0 even a value such as
			// 1e-200 counts as non-zero and is drawn.
			if (gsl_fcmp(Lji, 0.0, GSL_DBL_EPSILON) == 0) {
				continue;	       // zero, or NaN, which compares as neither side
			}
			int row, col;
			// With N = 1000 and S = 100, L(995, 5) lands at row 99, column 0 normally, and at row
			// 0, column 0 when swapped.
			if (Pronvek_bitmap_swap) {
				row = pixel(sc, i);
				col = S - 1 - pixel(sc, j);
			} else {
				row = pixel(sc, j);
				col = pixel(sc, i);
			}
			// Bits are set and not cleared again, so a pixel shared by several elements is black
			// as soon as one of them is non-zero.
			Pronvek_setbit(&bits[(size_t) row * rowbytes + (size_t) col / 8], 7 - (col % 8));
		}
	}

	FILE *fp = fopen(filename, "w");
	if (!fp) {
		Pronvek_ERROR(Pronvek_ERR_FOPEN);
		return Pronvek_ERR_FOPEN;
	}
	fprintf(fp, "P4\n%1d %1d\n", S, S);
	// For N = 0 the vector may have a null data(), and the file then holds the header alone.
	if (!bits.empty()) {
		fwrite(bits.data(), 1, bits.size(), fp);
	}
	fclose(fp);
	return Pronvek_SUCCESS;
}

int Pronvek_bitmap_factorisation_TAUCS(const char *prefix, taucs_ccs_matrix *L)
{
	return factor_picture(prefix, "taucs_L",
			      [&](const char *filename) { return Pronvek_bitmap_factorisation_TAUCS__intern(L, filename); });
}

int Pronvek_bitmap_factorisation_TAUCS__intern(taucs_ccs_matrix *L, const char *filename)
{
	Pronvek_ASSERT_RETURN(L && filename && (L->colptr || L->n == 0), Pronvek_ERR_ARG);

	scaling_tp sc = scaling(L->n);
	size_t S = (size_t) sc.side;
	std::vector<unsigned char> bitmap(S * S, 0);

	for (int i = 0; i < L->n; i++) {
		size_t col = (size_t) pixel(sc, i);
		// Marked without reading the entry, so a column with an empty range still shows its
		// diagonal.
		bitmap[col * S + col] = 1;
		// the first entry of a column is its diagonal
		for (int k = L->colptr[i] + 1; k < L->colptr[i + 1]; k++) {
			size_t row = (size_t) pixel(sc, L->rowind[k]);
			bitmap[row * S + col] = 1;
		}
	}
	Pronvek_CALL(Pronvek_bitmap_image(filename, bitmap.data(), sc.side, sc.side));
	return Pronvek_SUCCESS;
}

int Pronvek_bitmap_factorisation_PROFILE(const char *, Pronvek_sm_fact_tp *, Pronvek_graph_tp *)
{
	Pronvek_stop(stderr, Pronvek_STOP_ABORT, "\n\n%s:%1d: the profile solver is not available\n\n", __FILE__, __LINE__);
}
