#ifndef LAUNCHER_CONFIG_H
#define LAUNCHER_CONFIG_H

// launcher.cfg: the launcher's one persistent setting, beta-test mode, with
// the version of the launcher that last wrote the file.

#include "buffer.h"

class tarq_xml_file_reader;

constexpr const char* launcher_config_file_suffix = "/launcher.cfg";
// A save is written under this name beside the file, then renamed over it.
constexpr const char* launcher_config_temp_suffix = ".tmp";
// Line and tag arrays of the reader: 999 characters and the NUL.
constexpr int launcher_config_text_size = 1000;

// Reads the file; rewrites it when it holds no version or another one.
void load_system_config();
// Reads the children of the root element.
void load_xml_system_config(tarq_xml_file_reader* reader, Buffer& unused);

// Read by the updater thread while it selects downloads.
int config_get_beta_test_enable();
// Saves the file when the flag changes.
void config_set_beta_test_enable(int value);
const char* config_get_launcher_version();
// NULL when no version was read.
const char* config_get_previous_launcher_version();

#endif
