# The README's scan profile figure: marker rs4711 of the bundled example,
# variant 1, ascending. Run from the repository's top folder with the
# package installed:
#   Rscript scripts/scan-profile-figure.R docs/figures/scan_profile_rs4711.png
library(talvo)
out <- commandArgs(TRUE)[1]
prof <- scan_profile("examples/example.map", "examples/example.ped", "rs4711")
grDevices::png(out, width = 1600, height = 1000, res = 200)
plot(prof)
grDevices::dev.off()
