# Turns the load generator's lines (key=value pairs, one per run) into the Markdown tables
# of docs/benchmarks.md (part=tables; the client benchmark's line may follow) or into the
# plot's data (part=curve): N, then median p50 and p99 completion of each relay at K=1.
function sorted_values(key, out,    count, i, j, v) {
    count = split(values[key], out, " ")
    for (i = 2; i <= count; i++) {
        v = out[i]
        for (j = i - 1; j >= 1 && out[j] + 0 > v + 0; j--)
            out[j + 1] = out[j]
        out[j + 1] = v
    }
    return count
}
function median(key,    n, v) {
    n = sorted_values(key, v)
    if (n == 0) return ""
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
function spread(key, digits,    n, v, format) {
    n = sorted_values(key, v)
    if (n == 0) return "–"
    format = "%." digits "f (%." digits "f–%." digits "f)"
    return sprintf(format, median(key), v[1], v[n])
}
# The median over repetitions of each run's value against the relay's run in the same
# repetition: the two ran minutes apart at most, so the machine's drift mostly cancels.
function ratio(scenario, server, metric,    rep, key, reference, n, v) {
    key = scenario SUBSEP server SUBSEP metric
    values[key SUBSEP "ratio"] = ""
    for (rep = 1; rep <= max_rep; rep++) {
        reference = by_rep[scenario SUBSEP "relay" SUBSEP metric SUBSEP rep]
        if (reference == "" || reference + 0 == 0 || by_rep[key SUBSEP rep] == "") continue
        values[key SUBSEP "ratio"] = values[key SUBSEP "ratio"] " " by_rep[key SUBSEP rep] / reference
    }
    if (median(key SUBSEP "ratio") == "") return "–"
    return sprintf("%.2f×", median(key SUBSEP "ratio"))
}
function total(key,    n, v, i, sum) {
    n = sorted_values(key, v)
    for (i = 1; i <= n; i++) sum += v[i]
    return sum + 0
}
BEGIN {
    server_count = split("relay kivoservd KivoServ ncat", servers, " ")
    label["relay"] = "minimal relay"; label["kivoservd"] = "kivoservd"
    label["KivoServ"] = "KivoServ (window)"; label["ncat"] = "ncat --chat"
}
/^lines=[0-9]+ lines_per_s=/ {
    for (i = 1; i <= NF; i++) { split($i, kv, "="); client[kv[1]] = kv[2] }
    next
}
{
    delete run
    for (i = 1; i <= NF; i++) { split($i, kv, "="); run[kv[1]] = kv[2] }
    scenario = run["clients"] " " run["senders"]
    if (!(scenario in seen)) { seen[scenario] = 1; order[++scenario_count] = scenario }
    for (metric in run) {
        values[scenario SUBSEP run["server"] SUBSEP metric] = values[scenario SUBSEP run["server"] SUBSEP metric] " " run[metric]
        by_rep[scenario SUBSEP run["server"] SUBSEP metric SUBSEP run["rep"]] = run[metric]
    }
    if (run["rep"] + 0 > max_rep) max_rep = run["rep"] + 0
}
function row(scenario, server,    k) {
    k = scenario SUBSEP server SUBSEP
    printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", label[server],
        spread(k "deliveries_per_s", 0), ratio(scenario, server, "deliveries_per_s"),
        spread(k "completion_p50_us", 0), ratio(scenario, server, "completion_p50_us"),
        spread(k "completion_p99_us", 0), ratio(scenario, server, "completion_p99_us"),
        spread(k "server_cpu_ns_per_delivery", 0), ratio(scenario, server, "server_cpu_ns_per_delivery"),
        spread(k "msgs_per_read", 2), ratio(scenario, server, "msgs_per_read"), total(k "errors")
}
function tables(    s, t, n, k, parts) {
    for (s = 1; s <= scenario_count; s++) {
        split(order[s], parts, " ")
        printf "#### N=%s clients, K=%s senders\n\n", parts[1], parts[2]
        print "| Relay | Deliveries/s | vs relay | Completion p50 µs | vs relay | Completion p99 µs | vs relay | Server CPU ns/delivery | vs relay | Messages/read | vs relay | Errors |"
        print "|---|---|---|---|---|---|---|---|---|---|---|---|"
        for (t = 1; t <= server_count; t++)
            if ((order[s] SUBSEP servers[t] SUBSEP "errors") in values) row(order[s], servers[t])
        print ""
    }
    print "#### Echo latency (sender's own line back), p50 µs\n"
    print "| Scenario | minimal relay | kivoservd | KivoServ (window) |"
    print "|---|---|---|---|"
    for (s = 1; s <= scenario_count; s++) {
        split(order[s], parts, " ")
        printf "| N=%s K=%s | %s | %s | %s |\n", parts[1], parts[2],
            spread(order[s] SUBSEP "relay" SUBSEP "echo_p50_us", 0),
            spread(order[s] SUBSEP "kivoservd" SUBSEP "echo_p50_us", 0),
            spread(order[s] SUBSEP "KivoServ" SUBSEP "echo_p50_us", 0)
    }
    print "\n#### Server memory (resident, MB)\n"
    print "| Relay | Idle | 100 clients logged in |"
    print "|---|---|---|"
    for (t = 1; t <= server_count; t++) {
        k = "100 1" SUBSEP servers[t] SUBSEP
        if (median(k "server_rss_idle_kb") == "") continue
        printf "| %s | %.1f | %.1f |\n", label[servers[t]], median(k "server_rss_idle_kb") / 1024,
            median(k "server_rss_loggedin_kb") / 1024
    }
    if ("lines" in client) {
        print "\n#### Client window (Kivo, offscreen)\n"
        print "| Measure | Value |"
        print "|---|---|"
        printf "| Chat lines shown | %d |\n", client["lines"]
        printf "| Lines per second | %d |\n", client["lines_per_s"]
        printf "| First 10,000 lines, µs per line | %.1f |\n", client["first_10k_us_per_line"]
        printf "| Last 10,000 lines, µs per line | %.1f |\n", client["last_10k_us_per_line"]
        printf "| Last against first | %.2f× |\n", client["last_to_first"]
        printf "| Longest event-loop pause while lines stream in, ms | %.1f (at line %d) |\n", client["longest_pause_ms"], client["pause_at_line"]
        if ("longest_busy_ms" in client)
            printf "| Most CPU time the window's thread spent between two ticks, ms | %.1f |\n", client["longest_busy_ms"]
        printf "| Resident memory before the lines / after, MB | %.1f / %.1f |\n", client["rss_idle_kb"] / 1024, client["rss_kb"] / 1024
        printf "| IN update with 100 names, µs each (1,000 updates) | %.1f |\n", client["member_update_us"]
        if ("long_line_pause_ms" in client) {
            printf "| One 256 KiB and one 4 MiB chat line: longest event-loop pause / CPU time in it, ms | %.1f / %.1f |\n", client["long_line_pause_ms"], client["long_line_busy_ms"]
            printf "| Resident memory after those two lines, MB | %.1f |\n", client["rss_after_long_lines_kb"] / 1024
        }
    }
}
function curve(    s, t, parts, k) {
    for (s = 1; s <= scenario_count; s++) {
        split(order[s], parts, " ")
        if (parts[2] != 1) continue
        line = parts[1]
        for (t = 1; t <= server_count; t++) {
            k = order[s] SUBSEP servers[t] SUBSEP
            line = line " " (median(k "completion_p50_us") == "" ? "NaN" : median(k "completion_p50_us")) \
                        " " (median(k "completion_p99_us") == "" ? "NaN" : median(k "completion_p99_us"))
        }
        print line | "sort -n"
    }
}
END {
    if (part == "curve") curve(); else tables()
}
