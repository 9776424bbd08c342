#ifndef TARQ_EXFAT_FIXTURE_H
#define TARQ_EXFAT_FIXTURE_H

// Tests named *on_exfat* run their case-blind half when this variable names
// a directory on exFAT, as tests/support/exfat_fixture.py sets it up (the
// runs of tests/exfat); without it they run the rest.
constexpr const char* exfat_directory_variable = "TARQ_EXFAT_DIR";

#endif
