// launcher.cfg, written and read with the XML subset.

#include "launcher_config.h"

#include "client_common.h"
#include "tarq_bounded_reports.h"
#include "tarq_client_config_dir.h"
#include "tarq_core.h"
#include "tarq_file_readers.h"
#include "tarq_string.h"
#include "tarq_xml.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Written by the main thread, read by the updater thread.
static std::atomic<int> beta_test_enable{0};
static char* old_launcher_version = nullptr;

static void save_system_config();

static void log_report_line(void* /*context*/, const char* line)
{
    LAUNCHER_LOG(debug_level_errors, "%s\n", line);
}

// Fills `path` with the configuration file's path; 0 when there is no
// configuration directory.
static int config_file_path(Buffer& path)
{
    const char* dir = tarq_client_get_config_directory_path();
    if (!dir)
        return 0;
    path.clear();
    path.print(dir);
    path.print(launcher_config_file_suffix);
    return 1;
}

void load_xml_system_config(tarq_xml_file_reader* reader, Buffer& /*unused*/)
{
    char tag[launcher_config_text_size];
    while (reader->read_tag(tag, sizeof tag)) {
        if (wordcmp(tag, "launcher_version")) {
            char text[launcher_config_text_size];
            text[0] = 0;
            // An invalid text is kept as far as it was read.
            reader->read_data(text, sizeof text);
            // A repeated element keeps its last value; the earlier copy would leak.
            free(old_launcher_version);
            old_launcher_version = strdup(text);
        } else if (wordcmp(tag, "beta_test_enable")) {
            int value = beta_test_enable;
            if (reader->read_data(&value))
                beta_test_enable = value;
        } else {
            reader->skip_data();
        }
    }
}

void load_system_config()
{
    Buffer path;
    if (!config_file_path(path)) {
        LAUNCHER_LOG(debug_level_errors, "Unable to load system config - no config file directory.\n");
        return;
    }
    LAUNCHER_LOG(debug_level_verbose, "load_system_config_file() - using core config file name '%s'.\n", path.data);
    // Only a version read by this load counts.
    free(old_launcher_version);
    old_launcher_version = nullptr;

    FILE* file = tarq_fopen_no_link(path.data, "rb");
    if (!file) {
        LAUNCHER_LOG(debug_level_errors, "Unable to load system config - cannot open config file '%s'.\n", path.data);
    } else {
        char line[launcher_config_text_size];
        line[0] = 0;
        fget_line(file, line, sizeof line);
        tarq_xml_file_reader reader(file);
        if (!reader.check_xml_header_string(line)) {
            LAUNCHER_LOG(debug_level_errors, "Warning in load_system_config_file() - bad XML header, bailing.\n");
        } else {
            Buffer unused;
            // A file of many unknown elements must not write as many lines
            // at every start.
            bounded_reports reports(log_report_line, nullptr);
            while (reader.read_tag(line, sizeof line)) {
                if (wordcmp(line, "launcher_config")) {
                    load_xml_system_config(&reader, unused);
                } else {
                    if (reports.admit("load_system_config_file() got unknown tag"))
                        LAUNCHER_LOG(debug_level_errors, "load_system_config_file() got unknown tag '%s'\n", line);
                    reader.skip_data();
                }
            }
        }
        // The reader never closes the stream it reads.
        fclose(file);
    }

    if (!old_launcher_version || strcmp(old_launcher_version, launcher_version_text) != 0)
        save_system_config();
}

static void report_cannot_open(const Buffer& path)
{
    LAUNCHER_LOG(debug_level_errors, "Unable to save system config - cannot open config file '%s'.\n", path.data);
}

static void report_cannot_write(const Buffer& path)
{
    LAUNCHER_LOG(debug_level_errors, "Error in save_system_config_file(), unable to write to system config file '%s'.\n",
                 path.data);
}

// The new file is written beside the old one and renamed over it, so that a
// save that fails half-way (a full disk) leaves the old settings whole
// instead of a torn file that the next start would throw away.
static void save_system_config()
{
    Buffer path;
    if (!config_file_path(path)) {
        LAUNCHER_LOG(debug_level_errors, "Unable to save system config - no config file directory.\n");
        return;
    }
    Buffer temp_path;
    temp_path.print(path.data);
    temp_path.print(launcher_config_temp_suffix);
    // A cut temporary name could land on another file.
    FILE* file = temp_path.length < buffer_max_chars ? tarq_fopen_no_link(temp_path.data, "wb") : nullptr;
    if (!file) {
        report_cannot_open(path);
        return;
    }
    tarq_xml_file_writer writer(file);
    if (writer.print_standard_header() <= 0) {
        report_cannot_write(path);
        fclose(file);
        tarq_file_unlink(temp_path.data);
        return;
    }
    LAUNCHER_LOG(debug_level_verbose, "Saving system config to file '%s'.\n", path.data);

    writer.start_tag("launcher_config", 1, nullptr);
    writer.start_tag("launcher_version", 0, nullptr);
    writer.write_string(launcher_version_text);
    writer.end_tag(nullptr, 0);
    writer.start_tag("beta_test_enable", 0, nullptr);
    char number[16];
    snprintf(number, sizeof number, "%d", beta_test_enable.load());
    writer.write_string(number);
    writer.end_tag(nullptr, 0);
    writer.end_tag(nullptr, 1);
    writer.print_blank_line();

    // Errors of the buffered writes (full disk) surface only here.
    bool written = fflush(file) == 0 && !ferror(file);
    if (fclose(file) != 0)
        written = false;
    fflush(nullptr);
    if (!written) {
        report_cannot_write(path);
        tarq_file_unlink(temp_path.data);
        return;
    }
    // Fails where the file's place cannot take it, such as a directory of
    // that name.
    if (rename(temp_path.data, path.data) != 0) {
        report_cannot_open(path);
        tarq_file_unlink(temp_path.data);
    }
}

int config_get_beta_test_enable()
{
    return beta_test_enable;
}

void config_set_beta_test_enable(int value)
{
    int old = beta_test_enable.exchange(value);
    if (old != value)
        save_system_config();
}

const char* config_get_launcher_version()
{
    return launcher_version_text;
}

const char* config_get_previous_launcher_version()
{
    return old_launcher_version;
}
