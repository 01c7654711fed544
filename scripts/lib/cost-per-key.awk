# Draws the mirror benchmark's cost per key as an SVG picture: one panel per
# phase, keys on a logarithmic axis, the plug-in's line against the bare
# client's. Reads the benchmark's lines
#   COST KEYS PLUGIN_US BARE_US PHASE...
# and ignores every other line. Plain POSIX awk.
# Usage: awk -f cost-per-key.awk BENCH_OUTPUT > picture.svg

function log10(x) { return log(x) / log(10) }

# A round step for four to six grid lines up to `top`.
function grid_step(top,    raw, power, step) {
    raw = top / 5
    power = exp(int(log10(raw) + (raw < 1 ? -1 : 0)) * log(10))
    step = power
    if (raw > step) step = 2 * power
    if (raw > step) step = 5 * power
    if (raw > step) step = 10 * power
    return step
}

function with_commas(n,    text) {
    text = sprintf("%d", n)
    while (text ~ /[0-9][0-9][0-9][0-9]/)
        sub(/[0-9][0-9][0-9]($|,)/, ",&", text)
    return text
}

function x_of(keys) {
    if (max_keys == min_keys) return left + plot_w / 2
    return left + (log10(keys) - log10(min_keys)) / (log10(max_keys) - log10(min_keys)) * plot_w
}

function y_of(value, top) { return plot_top + plot_h - value / top * plot_h }

$1 == "COST" && NF >= 5 {
    phase = $5
    for (i = 6; i <= NF; i++) phase = phase " " $i
    if (!(phase in index_of)) { index_of[phase] = ++phases; name[phases] = phase }
    p = index_of[phase]
    n = ++points[p]
    keys[p, n] = $2; plugin[p, n] = $3; bare[p, n] = $4
    if (min_keys == "" || $2 + 0 < min_keys) min_keys = $2 + 0
    if ($2 + 0 > max_keys) max_keys = $2 + 0
}

END {
    if (phases == 0) { print "cost-per-key.awk: no COST lines" > "/dev/stderr"; exit 1 }
    panel_w = 330; left = 60; plot_w = 240; plot_top = 80; plot_h = 180
    width = panel_w * phases + 20; height = plot_top + plot_h + 50
    printf "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" ", width, height, width, height
    printf "font-family=\"sans-serif\" font-size=\"12\">\n"
    printf "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
    printf "<text x=\"20\" y=\"24\" font-size=\"15\">Configuration-key mirror: process CPU time per key (per change for changes), µs</text>\n"
    printf "<line x1=\"20\" y1=\"44\" x2=\"50\" y2=\"44\" stroke=\"#c0392b\" stroke-width=\"2.5\"/>"
    printf "<text x=\"56\" y=\"48\">plug-in</text>\n"
    printf "<line x1=\"130\" y1=\"44\" x2=\"160\" y2=\"44\" stroke=\"#2471a3\" stroke-width=\"2.5\" stroke-dasharray=\"6 4\"/>"
    printf "<text x=\"166\" y=\"48\">bare GConf client on the same daemon</text>\n"
    for (p = 1; p <= phases; p++) {
        top = 0
        for (n = 1; n <= points[p]; n++) {
            if (plugin[p, n] + 0 > top) top = plugin[p, n] + 0
            if (bare[p, n] + 0 > top) top = bare[p, n] + 0
        }
        if (top <= 0) top = 1
        step = grid_step(top)
        top = step * (int(top / step) + 1)
        printf "<g transform=\"translate(%d,0)\">\n", (p - 1) * panel_w
        printf "<text x=\"%d\" y=\"%d\" font-weight=\"bold\">%s</text>\n", left, plot_top - 12, name[p]
        for (v = 0; v <= top + step / 2; v += step) {
            printf "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>", left, y_of(v, top), left + plot_w, y_of(v, top)
            printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n", left - 6, y_of(v, top) + 4, v
        }
        for (n = 1; n <= points[p]; n++)
            printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", x_of(keys[p, n]), plot_top + plot_h + 18, with_commas(keys[p, n])
        printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">keys</text>\n", left + plot_w / 2, plot_top + plot_h + 36
        printf "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#888\"/>\n", left, plot_top, plot_w, plot_h
        line(p, "bare", "#2471a3", " stroke-dasharray=\"6 4\"", top)
        line(p, "plugin", "#c0392b", "", top)
        printf "</g>\n"
    }
    printf "</svg>\n"
}

# One side's line through a panel's points, each point with its value.
function line(p, side, colour, dash, top,    n, value, points_text) {
    points_text = ""
    for (n = 1; n <= points[p]; n++) {
        value = side == "plugin" ? plugin[p, n] : bare[p, n]
        points_text = points_text sprintf("%.1f,%.1f ", x_of(keys[p, n]), y_of(value, top))
    }
    printf "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2.5\"%s/>\n", points_text, colour, dash
    for (n = 1; n <= points[p]; n++) {
        value = side == "plugin" ? plugin[p, n] : bare[p, n]
        printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\" fill=\"%s\"><title>%s keys, %s: %s µs</title></circle>\n", x_of(keys[p, n]), y_of(value, top), colour, with_commas(keys[p, n]), side == "plugin" ? "plug-in" : "bare", value
    }
}
