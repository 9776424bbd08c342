#include "tarq_extra_desc.h"

#include "buffer.h"
#include "tarq_file_readers.h"
#include "tarq_memory_pool.h"
#include "tarq_notify.h"
#include "tarq_string.h"

#include <cstring>

static tarq_memory_pool<extra_desc> extra_desc_struct_pool("struct extra_desc", extra_desc_chunk_bytes);

static void release_string(char** slot)
{
    tarq_string_free(const_cast<const char**>(slot));
}

static void replace_string(char** slot, const char* text)
{
    release_string(slot);
    *slot = tarq_string_dup(text);
}

extra_desc* get_extra_struct()
{
    extra_desc* node = extra_desc_struct_pool.allocate();
    memset(node, 0, sizeof *node);
    return node;
}

void free_extra_struct(extra_desc* node)
{
    if (!node)
        return;
    release_string(&node->s_string);
    release_string(&node->l_string);
    release_string(&node->a_string);
    extra_desc_struct_pool.release(node);
}

void free_string_list(extra_desc** list)
{
    if (!list)
        return;
    extra_desc* node = *list;
    *list = nullptr;
    while (node) {
        extra_desc* next = node->next;
        free_extra_struct(node);
        node = next;
    }
}

void copy_string_list(extra_desc** dst, const extra_desc* src)
{
    if (!dst)
        return;
    // The copy is made before the old list goes: src may be *dst itself or
    // a part of it, and must not be read after its nodes are returned.
    extra_desc* copy = nullptr;
    extra_desc** tail = &copy;
    for (; src; src = src->next) {
        extra_desc* node = get_extra_struct();
        memcpy(node->e_values, src->e_values, sizeof node->e_values);
        node->s_string = tarq_string_dup(src->s_string);
        node->l_string = tarq_string_dup(src->l_string);
        node->a_string = tarq_string_dup(src->a_string);
        *tail = node;
        tail = &node->next;
    }
    free_string_list(dst);
    *dst = copy;
}

void add_extra_desc_to_list_tail(extra_desc** list, extra_desc* node)
{
    if (!list)
        return;
    while (*list)
        list = &(*list)->next;
    *list = node;
}

// Ranks of the tags: a node's lines come in rank order, and a tag whose
// rank is not above the previous tag's starts a new node when read.
enum { rank_none = -1, rank_e = 0, rank_a = 1, rank_s = 2, rank_l = 3 };

static int first_rank(const extra_desc* node)
{
    return node->a_string ? rank_a : node->s_string ? rank_s : node->l_string ? rank_l : rank_e;
}

static int last_rank(const extra_desc* node)
{
    return node->l_string ? rank_l : node->s_string ? rank_s : node->a_string ? rank_a : rank_e;
}

void save_extra_list(FILE* file, const extra_desc* list)
{
    int previous_rank = rank_none;
    for (const extra_desc* node = list; node; node = node->next) {
        bool all_zero = node->e_values[0] == 0 && node->e_values[1] == 0 && node->e_values[2] == 0;
        // The #E line of a node with strings and zero values is left out,
        // unless the reader would then take the node's first line as a
        // continuation of the node before it.
        bool starts_by_itself = previous_rank == rank_none || first_rank(node) <= previous_rank;
        if (!(all_zero && first_rank(node) != rank_e && starts_by_itself))
            fprintf(file, "#E %d %d %d\n", node->e_values[0], node->e_values[1], node->e_values[2]);
        if (node->a_string)
            fprintf(file, "#A %s\n", node->a_string);
        if (node->s_string)
            fprintf(file, "#S %s\n", node->s_string);
        if (node->l_string)
            fprintf(file, "#L %s;\n", node->l_string);
        previous_rank = last_rank(node);
    }
    fprintf(file, "#end\n");
}

static int tag_rank(char kind)
{
    switch (kind) {
    case 'E':
        return rank_e;
    case 'A':
        return rank_a;
    case 'S':
        return rank_s;
    case 'L':
        return rank_l;
    default:
        return rank_none;
    }
}

int fget_extra_list(FILE* file, extra_desc** list)
{
    if (!list)
        return 0;
    free_string_list(list);
    int count = 0;
    int previous_rank = rank_none;
    extra_desc* node = nullptr;
    char tag[extra_desc_line_bytes];
    char text[extra_desc_line_bytes];
    while (fget_tag(file, tag, sizeof tag)) {
        if (wordcmp(tag, "end"))
            break;
        int rank = tag_rank(tag[0]);
        if (rank == rank_none) {
            Buffer message;
            message.print("Error in fget_extra_list(), invalid tag '");
            message.print(tag);
            message.print("' found.");
            library_code_notify(message.data, notify_error, module_core);
            post_file_load_anomaly();
            break;
        }
        if (rank == rank_e || previous_rank == rank_none || rank <= previous_rank) {
            extra_desc* fresh = get_extra_struct();
            if (node)
                node->next = fresh;
            else
                *list = fresh;
            node = fresh;
            ++count;
        }
        // A tag right at the end of the file leaves its value empty; the
        // readers do not touch the array when they take nothing.
        text[0] = 0;
        if (rank == rank_e) {
            fblock block;
            fget_block(file, &block);
            memcpy(node->e_values, block.value, sizeof node->e_values);
        } else if (rank == rank_a) {
            fget_line(file, text, sizeof text);
            replace_string(&node->a_string, text);
        } else if (rank == rank_s) {
            fget_line(file, text, sizeof text);
            replace_string(&node->s_string, text);
        } else {
            fget_long(file, text, sizeof text);
            replace_string(&node->l_string, text);
        }
        previous_rank = rank;
    }
    return count;
}

void fget_user_entered_string_list(FILE* file, extra_desc** list)
{
    if (!list)
        return;
    free_string_list(list);
    extra_desc** tail = list;
    char keyword[extra_desc_line_bytes];
    char text[tilde_string_array_size];
    while (fget_pound_string(file, keyword, sizeof keyword)) {
        if (wordcmp(keyword, "END"))
            break;
        extra_desc* node = get_extra_struct();
        node->s_string = tarq_string_dup(keyword);
        fget_tilde_string(file, text);
        node->l_string = tarq_string_dup(text);
        *tail = node;
        tail = &node->next;
    }
}
