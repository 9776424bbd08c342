/*
 * Writes the scenario JSON into the object's temporary directory and passes that path and the
 * directory to scripted_server.py. It then reads back what the script records there: one file per
 * request and one log line per request.
 */
#include "scripted_server.h"

#include <sstream>

static std::string scenario_file(const temp_dir& dir, const std::string& json)
{
    std::string path = dir.file("scenario.json");
    write_file(path, json);
    return path;
}

scripted_server::scripted_server(const std::string& scenario_json)
    : server_("scripted_server.py",
              { "--scenario", scenario_file(dir_, scenario_json), "--record-dir", dir_.path() })
{
}

std::string scripted_server::request(int k) const
{
    return read_file(dir_.file("request-" + std::to_string(k) + ".bin"));
}

int scripted_server::request_count() const
{
    std::istringstream in(read_file(dir_.file("requests.log")));
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        ++count;
    return count;
}
