#ifndef TARQ_EXFAT_FIXTURE_H
#define TARQ_EXFAT_FIXTURE_H

// Tests named *on_exfat* run their case-blind half under
// tests/support/exfat_fixture.py, which mounts an exFAT file system and
// names its directory in this variable; without it they skip that half.
constexpr const char* exfat_directory_variable = "TARQ_EXFAT_DIR";

#endif
