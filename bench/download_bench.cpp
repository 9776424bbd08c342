// Times one download with tarq_http_downloader (file mode) or one remote
// manifest fetch with http_fetch_remote_manifest_data, for
// bench/download_bench.sh.  Prints "seconds=S peak_rss_kb=K" and, for a
// manifest, "entries=N".
//
//     download_bench file PORT PATH OUTPUT_FILE
//     download_bench manifest PORT PATH [ignoring-case]
//
// With "ignoring-case" the names are then judged as on a drive that ignores
// letter case (exFAT, SD cards), where each is folded: the repeat check and
// a look-up in the local manifest, as the launcher's choice of builds does.
#include "http_fetch_remote_manifest_data.h"
#include "pvk_file_manifest.h"
#include "tarq_file_updater.h"
#include "tarq_http_downloader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc < 4 || (strcmp(argv[1], "file") && strcmp(argv[1], "manifest")) || (!strcmp(argv[1], "file") && argc < 5)) {
        fprintf(stderr, "usage: %s file PORT PATH OUTPUT | manifest PORT PATH [ignoring-case]\n", argv[0]);
        return 2;
    }
    int port = atoi(argv[2]);
    auto start = std::chrono::steady_clock::now();
    int ok;
    int entries = -1;
    if (!strcmp(argv[1], "file")) {
        tarq_http_downloader downloader;
        ok = downloader.set_connection("127.0.0.1", port, 0) && downloader.download("127.0.0.1", argv[3], argv[4]);
    } else {
        // The names judged as the launcher's update judges them: against
        // the updater's own files in the executables directory.
        manifest_directory executables;
        tarq_file_updater::describe_directory(executables, "executables", "executables/update_manifest.lst",
                                              "executables/download.tmp", "executables/lock.tmp");
        bool ignoring_case = argc > 4 && !strcmp(argv[4], "ignoring-case");
        if (ignoring_case)
            executables.set_name_case(manifest_case_ignored);
        http_fetch_remote_manifest_data fetcher(executables);
        entries = fetcher.fetch("127.0.0.1", port, 0, argv[3]);
        ok = entries >= 0;
        if (ok && ignoring_case) {
            manifest_repeated_files repeated(fetcher.entry_list, executables);
            pvk_file_manifest local;
            local.compare_names_as(executables);
            int position = 0;
            for (const pvk_file_manifest_entry* entry = fetcher.entry_list; entry; entry = entry->next, ++position)
                ok &= !repeated.first_listing(position) && !local.get(entry);
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("seconds=%.6f peak_rss_kb=%ld", seconds, usage.ru_maxrss);
    if (entries >= 0)
        printf(" entries=%d", entries);
    printf("\n");
    return ok ? 0 : 1;
}
