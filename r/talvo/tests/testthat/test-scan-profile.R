# The scan profile from R: the table talvo_profile writes, its chosen cut the
# result row's, its failures, and its figure.

test_that("the chosen cut of every marker is the result row's, in both variants", {
  dir <- local_dir()
  paths <- write_data(make_data(), dir)
  for (variant in 1:2) {
    res <- talvo(paths[["map"]], paths[["ped"]], variant = variant, order = "descending",
                 threshold = 1e-300)
    for (marker in c("rs1", "rs2", "rs4")) {
      prof <- scan_profile(paths[["map"]], paths[["ped"]], marker, variant = variant,
                           order = "descending")
      expect_s3_class(prof, "talvo_profile")
      expect_identical(names(prof), c("cut", "numaff.subset", "numunaff.subset",
                                      "aff.allele1", "aff.allele2", "unaff.allele1",
                                      "unaff.allele2", "test", "pvalue", "chosen"))
      row <- res[res$mark == marker, ]
      best <- prof[prof$chosen, ]
      expect_identical(nrow(best), 1L)
      expect_equal(best$cut, row$cuttrait)
      expect_identical(best$numaff.subset, row$numaff.subset)
      expect_identical(best$numunaff.subset, row$numunaff.subset)
      expect_equal(best$pvalue, row$pval.raw)
      # Descending: the cuts fall and the subsets grow.
      expect_true(all(diff(prof$cut) < 0))
      expect_true(all(diff(prof$numaff.subset) >= 0))
      expect_true(all(prof$test %in% c("exact", "chisq", "none")))
    }
  }
})

test_that("the covariates along the axis are the typed individuals' by affection", {
  dir <- local_dir()
  d <- make_data()
  paths <- write_data(d, dir)
  cov <- attr(scan_profile(paths[["map"]], paths[["ped"]], "rs2"), "covariates")
  # rs2 lacks the genotypes of individuals 3 and 77; 5 and 150 lack a covariate.
  typed <- setdiff(seq_len(nrow(d$ped)), c(3, 77, 5, 150))
  expect_equal(sort(cov$cases), sort(d$ped$covariate[typed][d$ped$affection[typed] == 2]))
  expect_equal(sort(cov$controls), sort(d$ped$covariate[typed][d$ped$affection[typed] == 1]))
})

test_that("a marker the map lacks and bad arguments are errors that name them", {
  dir <- local_dir()
  paths <- write_data(make_data(), dir)
  expect_error(scan_profile(paths[["map"]], paths[["ped"]], "rs9"), "has no marker rs9")
  expect_error(scan_profile(paths[["map"]], paths[["ped"]], c("rs1", "rs2")), "'marker'")
  expect_error(scan_profile(paths[["map"]], paths[["ped"]], "rs1", variant = 3), "'variant'")
  expect_error(scan_profile(file.path(dir, "none.map"), paths[["ped"]], "rs1"), "'map'")
  expect_error(scan_profile(paths[["map"]], paths[["ped"]], "rs1", order = "up"), "'arg'")
})

test_that("the figure draws and returns the profile", {
  dir <- local_dir()
  paths <- write_data(make_data(), dir)
  prof <- scan_profile(paths[["map"]], paths[["ped"]], "rs1")
  png_file <- file.path(dir, "profile.png")
  grDevices::png(png_file)
  out <- plot(prof)
  grDevices::dev.off()
  expect_identical(out, prof)
  expect_gt(file.size(png_file), 1000)
})
