#ifndef TARQ_EXTRA_DESC_H
#define TARQ_EXTRA_DESC_H

#include <cstdio>

// Small pooled list nodes of three ints and three heap strings, with two
// line-oriented text formats:
//   the extra_desc list:   "#E v v v", "#A text", "#S text", "#L text;" per
//                          node (a node's lines in that order), then "#end";
//   the user string list:  "#keyword line", then text up to a lone '~',
//                          repeated, ended by "#END" or the end of the file.
// The strings belong to the node (tarq_string_dup / tarq_string_free).

constexpr int extra_desc_value_count = 3;
// Bytes of each pool chunk.
constexpr int extra_desc_chunk_bytes = 65536;
// Array for one tag, line or text of the list formats.
constexpr int extra_desc_line_bytes = 16384;

struct extra_desc {
    int e_values[extra_desc_value_count];
    char* s_string; // #S; the keyword of a user string; a TLS chain file name
    char* l_string; // #L (may span lines); the text of a user string
    char* a_string; // #A
    extra_desc* next;
};

// A node with all values 0 and all pointers NULL.
extra_desc* get_extra_struct();
// Releases the strings and returns the node to the pool; it is not unlinked.
void free_extra_struct(extra_desc* node);
// Returns every node of the list to the pool; *list becomes NULL.
void free_string_list(extra_desc** list);
// Replaces *dst with a copy of src (which may share nodes with *dst).
void copy_string_list(extra_desc** dst, const extra_desc* src);
// Links the node (and whatever follows it) after the last node of *list.
void add_extra_desc_to_list_tail(extra_desc** list, extra_desc* node);

void save_extra_list(FILE* file, const extra_desc* list);
// Replaces *list with the list read; returns the number of nodes made.
int fget_extra_list(FILE* file, extra_desc** list);
// Replaces *list with the user string list read.
void fget_user_entered_string_list(FILE* file, extra_desc** list);

#endif
