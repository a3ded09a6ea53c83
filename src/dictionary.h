// The in-memory store of a model file: entries "section|key" (or a bare
// section name) with a value and a used flag, found through a hash map, in
// slots handed out from a set of free slot numbers.
#ifndef ZARN_DICTIONARY_H
#define ZARN_DICTIONARY_H

#include <stdio.h>

#include "hash.h"

typedef struct {
	int n;				       // number of entries
	int size;			       // number of slots
	map_stri index;			       // entry text (the slot's own key) -> slot
	map_ii free_slots;		       // unused slot numbers (value 1)
	char *used;			       // size: 1 once a getter found the entry
	char **val;			       // size: value, NULL for a section entry
	char **key;			       // size: entry text, NULL for a free slot
	char **subst;			       // texts made by variable replacement, owned
	int nsubst;
} dictionary;

// A new empty dictionary with size slots (128 when size < 1); freed with dictionary_del.
dictionary *dictionary_new(int size);

// Frees every key, value, replacement text, array and map and the record. NULL is accepted.
void dictionary_del(dictionary *d);

// The value of entry (its used flag set) or def, passed through variable
// replacement. The result belongs to the dictionary (or is def).
char *dictionary_get(dictionary *d, const char *entry, char *def);

// An observer of dictionary_get: when set, called with every entry looked up,
// found or not, and dictionary_probe_arg; it lets a tool list the keys a
// parser reads. NULL by default.
typedef void dictionary_probe_tp(const char *entry, void *arg);
extern dictionary_probe_tp *dictionary_probe;
extern void *dictionary_probe_arg;

// Sets entry to a copy of value (NULL stays NULL), adding the entry when it is new.
void dictionary_set(dictionary *d, const char *entry, const char *value);

// text with every $name replaced by the top-of-file variable "|name" or else
// the environment variable "zarn_name", until no '$' is left or a name is
// unknown. NULL and the absent-key marker come back unchanged. A text that
// needs more than ZARN_MAX_SUBSTITUTIONS replacements (a variable that refers
// to itself) is a fatal error.
char *dictionary_replace_variables(dictionary *d, char *text);
#define ZARN_MAX_SUBSTITUTIONS 1000

// Prints every key entry that no getter found (variables exempt) and returns
// their number; "empty dictionary" for a dictionary without entries.
int dictionary_dump_unused(dictionary *d, FILE *stream);

// A new zeroed block of 2 size bytes holding the first size bytes of p; p is freed.
void *mem_double(void *p, size_t size);

// The marker that the converting getters pass as default for an absent key.
extern char dictionary_invalid_key[];

#endif
