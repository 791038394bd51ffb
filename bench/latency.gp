# Completion latency against the number of clients, one sender (K=1), from run.sh.
# Columns of datafile: N, then p50 and p99 (µs) for the minimal relay, kivoservd,
# KivoServ and ncat --chat.
set terminal svg size 860,420 dynamic font "sans,12"
set output outfile
set title "Completion latency (send → last receiver), K=1, medians over repetitions"
set xlabel "clients N"
set ylabel "µs"
set key outside right
set grid
set logscale y
plot datafile using 1:2 with linespoints linecolor 1 title "minimal relay p50", \
     datafile using 1:4 with linespoints linecolor 2 title "kivoservd p50", \
     datafile using 1:6 with linespoints linecolor 3 title "KivoServ p50", \
     datafile using 1:8 with linespoints linecolor 4 title "ncat --chat p50", \
     datafile using 1:3 with lines linecolor 1 dashtype 2 title "minimal relay p99", \
     datafile using 1:5 with lines linecolor 2 dashtype 2 title "kivoservd p99", \
     datafile using 1:7 with lines linecolor 3 dashtype 2 title "KivoServ p99", \
     datafile using 1:9 with lines linecolor 4 dashtype 2 title "ncat --chat p99"
