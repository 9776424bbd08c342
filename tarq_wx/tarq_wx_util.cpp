#include "tarq_wx_util.h"

#include <cstdio>

namespace {

// The transliteration table: a text and the code points (single ones and
// ranges) rendered as it.  Rows 128 to 159 stand for the characters that
// Windows-1252 puts at those byte values (its unassigned ones become a
// space); the others for the Unicode characters themselves.
struct transliteration {
    const char* text;
    const char* code_points;
};

constexpr transliteration transliterations[] = {
    {"EU", "128 8364"},
    {" ", "129 141 143-144 157 160 173 847"},
    {",", "130 184 718-719 731 790-791 796 806-809 825 885 8218"},
    {"f", "131 383 402"},
    {",,", "132"},
    {"...", "133 8230"},
    {".", "134-135 176 183 186 716 775 803 805 846 8224-8225 8228 8231"},
    {"^", "136 708-711 728 752 770 774 780 784-785"},
    {"%.", "137 8240"},
    {"S", "138 154 167 346 348 350 352 423 536"},
    {"<", "139 706 753 852 8249"},
    {"OE", "140 338"},
    {"Z", "142 377 379 381 437 548"},
    {"'", "145-146 180 697 699-701 712 714-715 756 768-769 781 786-789 795 832-833 835 884 900 8216-8217 8219 8242 8245"},
    {"\"", "147-148 698 733 750 757-758 779 782-783 840 8220-8223 8243-8244 8246-8247 8278"},
    {"*", "149 721 724-725 729-730 755 778 829 856-857 8226 8270 8277"},
    {"-", "150-151 168 175 713 727 772-773 821-822 862 8208-8213 8254"},
    {"~", "152 732 734 759 771 816 820 834 842-844 8275"},
    {"TM", "153 8482"},
    {">", "155 707 754 848 853-854 8250"},
    {"oe", "156 246 339"},
    {"z", "158 378 380 382 438 549"},
    {"Y", "159 221 374 376 435 503 562 736"},
    {"i", "161 236-239 297 299 301 303 305 464 521 523"},
    {"c", "162 231 263 265 267 269 392 572"},
    {"L", "163 313 315 317 319 321 573 8356"},
    {"$", "164"},
    {"YEN", "165"},
    {"|", "166 448"},
    {"(C)", "169"},
    {"a", "170 224-227 229 257 259 261 462 479 481 507 513 515 551 1233 1235"},
    {"<<", "171"},
    {"!", "172 451"},
    {"(R)", "174"},
    {"+-", "177"},
    {"^2", "178"},
    {"^3", "179"},
    {"u", "181 249-251 361 363 365 367 369 371 432 468 470 472 474 476 533 535"},
    {"P", "182 222 420"},
    {"^1", "185"},
    {">>", "187"},
    {"1/4", "188"},
    {"1/2", "189"},
    {"3/4", "190"},
    {"?", "191 704-705 740 8253"},
    {"A", "192-195 197 256 258 260 461 478 480 506 512 514 550 570 1232 1234"},
    {"Ae", "196"},
    {"AE", "198 482 508 1236"},
    {"C", "199 262 264 266 268 390-391 571"},
    {"E", "200-203 274 276 278 280 282 398 425 516 518 552 1238"},
    {"I", "204-207 296 298 300 302 304 407 463 520 522"},
    {"D", "208 270 272 393-394"},
    {"N", "209 323 325 327 330 413 504"},
    {"O", "210-213 216 332 334 336 416 465 490 492 524 526 554 556 558 560 1254"},
    {"Oe", "214"},
    {"x", "215 735 739 851"},
    {"U", "217-219 360 362 364 366 368 370 431 433 467 469 471 473 475 532 534"},
    {"Ue", "220"},
    {"ss", "223"},
    {"ae", "228 230 483 509 1237"},
    {"e", "232-235 275 277 279 281 283 399-400 477 517 519 553 1239"},
    {"o", "240 242-245 248 333 335 337 417 466 491 493 525 527 555 557 559 561 1255"},
    {"n", "241 324 326 328-329 331 414 505 544 565"},
    {"/", "247 823-824 8257 8260"},
    {"ue", "252"},
    {"y", "253 255 375 436 563 696"},
    {"p", "254 421"},
    {"d", "271 273 395-396 545"},
    {"G", "284 286 288 290 403 484 486 500"},
    {"g", "285 287 289 291 397 485 487 501"},
    {"H", "292 294 542"},
    {"h", "293 295 543 688-689"},
    {"IJ", "306"},
    {"ij", "307"},
    {"J", "308"},
    {"j", "309 496 567 690"},
    {"K", "310 312 408 488"},
    {"k", "311 409 489"},
    {"l", "314 316 318 320 322 406 410 564 737"},
    {"R", "340 342 344 422 528 530"},
    {"r", "341 343 345 529 531 691-692 694"},
    {"s", "347 349 351 353 424 537 575 738"},
    {"T", "354 356 358 428 430 538 574"},
    {"t", "355 357 359 427 429 539 566"},
    {"W", "372"},
    {"w", "373 695"},
    {"b", "384 386-389"},
    {"B", "385"},
    {"F", "401"},
    {"V", "404 434"},
    {"hj", "405"},
    {"la", "411"},
    {"m", "412"},
    {"O-", "415"},
    {"Q", "418"},
    {"q", "419"},
    {"3", "439-442 494-495 540-541"},
    {"2", "443"},
    {"5", "444-445"},
    {"ts", "446"},
    {"v", "447"},
    {"||", "449 8214"},
    {"DZ", "452 497"},
    {"Dz", "453 498"},
    {"dz", "454 499"},
    {"LJ", "455"},
    {"Lj", "456"},
    {"lj", "457"},
    {"NJ", "458"},
    {"Nj", "459"},
    {"nj", "460"},
    {"Hu", "502"},
    {"O/", "510"},
    {"o/", "511"},
    {"8", "546-547"},
    {"db", "568"},
    {"qp", "569"},
    {")", "702 722 777 855"},
    {"(", "703 723 849"},
    {"_", "717 800 817-818 863"},
    {":", "720 760 8282"},
    {"+", "726 799"},
    {"=", "749 819 831 839 8215"},
    {"..", "776 804 8229"},
    {"(inf)", "858"},
    {";", "894 8271"},
    {"!!", "8252"},
    {"??", "8263"},
    {"?!", "8264"},
    {"!?", "8265"},
    {"%", "8274"},
};

constexpr int transliteration_rows = sizeof(transliterations) / sizeof(transliterations[0]);
constexpr int transliterated_code_points = 643;

// The table covers two ranges of code points; a dense index over them gives
// each code point's row in one look-up.
constexpr int low_first = 128;
constexpr int low_last = 1255;
constexpr int high_first = 8208;
constexpr int high_last = 8482;
constexpr int low_slots = low_last - low_first + 1;
constexpr int index_slots = low_slots + high_last - high_first + 1;

constexpr int slot_of(int c)
{
    if (c >= low_first && c <= low_last)
        return c - low_first;
    if (c >= high_first && c <= high_last)
        return low_slots + c - high_first;
    return -1;
}

struct transliteration_index {
    unsigned char row[index_slots]; // table row + 1; 0: no row
    int assigned;
    bool faulty; // a code point outside the ranges or given twice
};

constexpr const char* parse_number(const char* p, int* value)
{
    *value = 0;
    while (*p >= '0' && *p <= '9')
        *value = *value * 10 + (*p++ - '0');
    return p;
}

constexpr transliteration_index build_index()
{
    transliteration_index index{};
    for (int r = 0; r < transliteration_rows; ++r) {
        const char* p = transliterations[r].code_points;
        while (*p) {
            int first = 0, last = 0;
            p = parse_number(p, &first);
            last = first;
            if (*p == '-')
                p = parse_number(p + 1, &last);
            if (*p == ' ')
                ++p;
            for (int c = first; c <= last; ++c) {
                const int slot = slot_of(c);
                if (slot < 0 || index.row[slot]) {
                    index.faulty = true;
                    continue;
                }
                index.row[slot] = static_cast<unsigned char>(r + 1);
                ++index.assigned;
            }
        }
    }
    return index;
}

constexpr transliteration_index table_index = build_index();
static_assert(!table_index.faulty && table_index.assigned == transliterated_code_points,
              "the transliteration table lists a code point twice, outside its ranges, or misses one");

// "[%d]" of any int, with its NUL.
constexpr int scratch_bytes = 16;

// What one code point appends.  `single` marks a one-character rendering,
// which the Buffer form appends only while there is room for it; texts go
// through the Buffer's string append, which cuts them.
struct rendering {
    const char* text;
    bool single;
};

rendering render_code_point(int c, char (&scratch)[scratch_bytes])
{
    if ((c >= 32 && c <= 126) || c == '\t' || c == '\n' || c == '\r') {
        scratch[0] = static_cast<char>(c);
        scratch[1] = 0;
        return {scratch, true};
    }
    switch (c) {
    case 17:
        return {"-", true};
    case 18:
    case 19:
        return {"\"", true};
    case 20:
    case 21:
        return {"'", true};
    default:
        break;
    }
    if (c >= 1 && c <= 31)
        return {".", true};
    const int slot = slot_of(c);
    if (slot >= 0 && table_index.row[slot])
        return {transliterations[table_index.row[slot] - 1].text, false};
    snprintf(scratch, sizeof scratch, "[%d]", c);
    return {scratch, false};
}

// Decodes the UTF-8 sequence at p without judging it: a stray continuation
// byte stands for its low six bits, a lead byte takes as many continuation
// bytes as follow (up to its length), and 0xF8 to 0xFF give ".".  Returns the
// position after the bytes used, or NULL at the terminating zero.
const char* utf8_extract_glyph(const char* p, int* code_point)
{
    const unsigned char lead = static_cast<unsigned char>(*p);
    if (lead == 0)
        return nullptr;
    int c = 0, continuations = 0;
    if (lead < 0x80) {
        c = lead;
    } else if (lead < 0xC0) {
        c = lead & 0x3F;
    } else if (lead < 0xE0) {
        c = lead & 0x1F;
        continuations = 1;
    } else if (lead < 0xF0) {
        c = lead & 0x0F;
        continuations = 2;
    } else if (lead < 0xF8) {
        c = lead & 0x07;
        continuations = 3;
    } else {
        c = '.';
    }
    ++p;
    // The terminating zero is no continuation byte, so this never reads past it.
    for (; continuations > 0 && (static_cast<unsigned char>(*p) & 0xC0) == 0x80; --continuations, ++p)
        c = c * 64 + (*p & 0x3F);
    *code_point = c;
    return p;
}

template <class Append>
void render(const wxString& text, Append append)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* p = utf8.data();
    if (!p)
        return;
    int c = 0;
    while ((p = utf8_extract_glyph(p, &c)) && c != 0) {
        char scratch[scratch_bytes];
        append(render_code_point(c, scratch));
    }
}

} // namespace

void wx_utf8_buffer_print(const wxString& text, Buffer& out)
{
    render(text, [&](const rendering& r) {
        if (r.single)
            out.print_char(r.text[0]);
        else
            out.print(r.text);
    });
}

void wx_utf8_buffer_print(const wxString& text, wxString& out)
{
    render(text, [&](const rendering& r) {
        if (r.single)
            out.append(1, wxUniChar(r.text[0]));
        else
            out.append(wxString::FromAscii(r.text));
    });
}

wxString wx_unicode_destroy(const wxString& text)
{
    wxString result;
    wx_utf8_buffer_print(text, result);
    return result;
}
