// The model file's entry store: entry texts mapped to slots, slots taken from
// a set of free slot numbers, one used flag per entry, and the replacement of
// $name variables in the values that the getters hand out.
//
// The dictionary owns copies of every entry text and value, and the texts that
// variable replacement makes (so that every read of a key yields the same,
// stable text).
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "error-handler.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

char dictionary_invalid_key[] = "dictionary_invalid_key";
dictionary_probe_tp *dictionary_probe = NULL;
void *dictionary_probe_arg = NULL;

void *mem_double(void *p, size_t size)
{
	void *q = Calloc(2 * size, char);
	memcpy(q, p, size);
	Free(p);
	return q;
}

dictionary *dictionary_new(int size)
{
	dictionary *d = Calloc(1, dictionary);

	d->size = (size < 1 ? 128 : size);
	d->used = Calloc(d->size, char);
	d->val = Calloc(d->size, char *);
	d->key = Calloc(d->size, char *);
	map_stri_init_hint(&d->index, d->size);
	map_ii_init_hint(&d->free_slots, d->size);
	for (int i = 0; i < d->size; i++) {
		map_ii_set(&d->free_slots, i, 1);
	}
	return d;
}

void dictionary_del(dictionary *d)
{
	if (!d) {
		return;
	}
	for (int i = 0; i < d->size; i++) {
		Free(d->key[i]);
		Free(d->val[i]);
	}
	for (int i = 0; i < d->nsubst; i++) {
		Free(d->subst[i]);
	}
	Free(d->subst);
	Free(d->used);
	Free(d->val);
	Free(d->key);
	map_stri_free(&d->index);
	map_ii_free(&d->free_slots);
	Free(d);
}

// The slot of a new entry: the key at the first occupied position of the free
// set's table. Doubles the slot arrays when every slot is in use.
static int take_slot(dictionary *d)
{
	if (d->n == d->size) {
		size_t old = (size_t) d->size;
		d->used = (char *) mem_double(d->used, old * sizeof(char));
		d->val = (char **) mem_double(d->val, old * sizeof(char *));
		d->key = (char **) mem_double(d->key, old * sizeof(char *));
		d->size *= 2;
		for (int i = (int) old; i < d->size; i++) {
			map_ii_set(&d->free_slots, i, 1);
		}
	}
	long pos = map_ii_next(&d->free_slots, -1);
	if (pos < 0) {
		zarn_error_general("dictionary_set: no free slot in the dictionary");
	}
	int slot = d->free_slots.contents[pos].key;
	map_ii_remove(&d->free_slots, slot);
	return slot;
}

void dictionary_set(dictionary *d, const char *entry, const char *value)
{
	if (!d || !entry) {
		return;
	}
	int *slot = map_stri_ptr(&d->index, entry);
	if (slot) {
		Free(d->val[*slot]);
		d->val[*slot] = (value ? Pronvek_strdup(value) : NULL);
		return;
	}

	int s = take_slot(d);
	d->key[s] = Pronvek_strdup(entry);
	d->val[s] = (value ? Pronvek_strdup(value) : NULL);
	d->used[s] = 0;
	map_stri_set(&d->index, d->key[s], s);
	d->n++;
}

// Keeps a replacement text for release with the dictionary.
static char *keep_subst(dictionary *d, const std::string &text)
{
	if ((d->nsubst & (d->nsubst - 1)) == 0) {
		d->subst = Realloc(d->subst, (d->nsubst ? 2 * d->nsubst : 1), char *);
	}
	char *copy = Pronvek_strdup(text.c_str());
	d->subst[d->nsubst++] = copy;
	return copy;
}

char *dictionary_replace_variables(dictionary *d, char *text)
{
	if (!d || !text || text == dictionary_invalid_key) {
		return text;
	}

	// The texts being replaced, outermost first, each with the position reached;
	// a value is scanned in place of its $name (a name always ends before the
	// text that follows it, so scanning the pieces in turn scans the whole). The
	// work is the length of the result, however deep the variables nest.
	struct piece {
		const char *s;
		size_t pos;
	};
	std::vector<piece> stack = { { text, 0 } };
	std::string done;
	int count = 0;
	while (!stack.empty()) {
		piece &p = stack.back();
		const char *from = p.s + p.pos, *dollar = strchr(from, '$');
		if (!dollar) {
			done += from;
			stack.pop_back();
			continue;
		}
		done.append(from, (size_t) (dollar - from));
		const char *end = dollar + 1;
		while (isascii((unsigned char) *end) && isalpha((unsigned char) *end)) {
			end++;
		}
		std::string name(dollar + 1, end);
		std::string var = "|" + name;
		int *slot = map_stri_ptr(&d->index, var.c_str());
		const char *value = NULL;
		if (slot) {
			value = d->val[*slot];
		} else {
			value = getenv(("zarn_" + name).c_str());
		}
		if (!value) {
			// an unknown name ends the replacement: the rest stays as it is
			p.pos = (size_t) (dollar - p.s);
			break;
		}
		if (++count > ZARN_MAX_SUBSTITUTIONS) {
			char *msg = NULL;
			Pronvek_sprintf(&msg, "dictionary_replace_variables: more than %d variable substitutions in [%s]; "
					"a variable refers to itself. Exit.", ZARN_MAX_SUBSTITUTIONS, text);
			zarn_error_general(msg);
		}
		p.pos = (size_t) (end - p.s);
		stack.push_back({ value, 0 });
	}
	if (count == 0) {
		return text;
	}
	for (size_t k = stack.size(); k-- > 0;) {
		done += stack[k].s + stack[k].pos;
	}
	return keep_subst(d, done);
}

char *dictionary_get(dictionary *d, const char *entry, char *def)
{
	char *value = def;

	if (entry && dictionary_probe) {
		dictionary_probe(entry, dictionary_probe_arg);
	}
	if (d && entry) {
		int *slot = map_stri_ptr(&d->index, entry);
		if (slot) {
			d->used[*slot] = 1;
			value = d->val[*slot];
		}
	}
	return dictionary_replace_variables(d, value);
}

int dictionary_dump_unused(dictionary *d, FILE *stream)
{
	int count = 0;

	if (!d || d->n < 1) {
		fprintf(stream, "empty dictionary\n");
		return 0;
	}
	for (int i = 0; i < d->size; i++) {
		const char *k = d->key[i];
		if (!k || !strchr(k, '|') || k[0] == '|' || d->used[i]) {
			continue;
		}
		if (count == 0) {
			fprintf(stream, "\n\n");
		}
		fprintf(stream, "\tUnused entry [%s]=[%s]\n", k, d->val[i] ? d->val[i] : "NULL");
		count++;
	}
	return count;
}
