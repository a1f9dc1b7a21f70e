# Runs inside a real R process: every console line of the library must
# reach R's own printer (capture.output sees it).
probe <- Sys.getenv("PROBE_SO")
lib <- Sys.getenv("RZANDREL_SO")
dyn.load(lib)
dyn.load(probe)

out <- capture.output(invisible(.C("R_bridge_probe", as.integer(3), "prog,,-a,x%sy,ignored")))
box <- function(t) paste0("|| ", t, strrep(" ", 75 - nchar(t)), "||")
expected <- c("argc=3 stack_check_off=1", box("arg0=prog"), box("arg1=-a"), box("arg2=x%sy"))
if (!identical(out, expected)) {
  cat("unexpected console text:\n"); print(out); quit(status = 1)
}
after <- .C("R_bridge_probe_stack_is_off", integer(1))[[1]]
if (after != 0) { cat("R_CStackLimit was not restored\n"); quit(status = 1) }

refused <- capture.output(invisible(.C("R_bridge_probe", as.integer(5), "prog,a")))
if (length(refused) != 1 || !grepl("5 arguments were expected", refused)) {
  cat("refusal not printed through R:\n"); print(refused); quit(status = 1)
}
# After a tool has run, SIGINT interrupts R again: the do-nothing handlers
# the tool ran under are gone.  The tools whose handlers used to stay: the
# index builder, the SNP caller and the mapped-proportion tool.
dir <- tempfile("signals")
dir.create(dir)
at <- function(name) file.path(dir, name)
set.seed(1)
chrom <- paste(sample(c("A", "C", "G", "T"), 6000, TRUE), collapse = "")
writeLines(c(">c1", substring(chrom, seq(1, 6000, 60), seq(60, 6000, 60))), at("ref.fa"))
reads <- vapply(seq(100, 5000, 50), function(p) {
  paste("r", p, "\t0\tc1\t", p, "\t60\t50M\t*\t0\t0\t", substr(chrom, p, p + 49), "\t", strrep("I", 50),
        sep = "")
}, "")
writeLines(c("@SQ\tSN:c1\tLN:6000", reads), at("in.sam"))
calls <- list(
  list("R_buildindex_wrapper", c("buildindex", "-o", at("idx"), at("ref.fa"))),
  list("R_SNPcalling_wrapper", c("pelmark", "-i", at("in.sam"), "-g", at("ref.fa"), "-o", at("out.vcf"))),
  list("R_tovarin_wrapper", c("tovarin", "-i", at("in.sam"), "-o", at("prop.csv"))))
for (call in calls) {
  invisible(capture.output(.C(call[[1]], as.integer(length(call[[2]])), paste(call[[2]], collapse = ","))))
  got <- tryCatch({
    t0 <- proc.time()[[3]]
    x <- 0
    # A busy loop: Sys.sleep would install R's own handler for its wait.
    while (proc.time()[[3]] - t0 < 10) {
      x <- x + 1
      if (x == 1000) tools::pskill(Sys.getpid(), tools::SIGINT)
    }
    "not interrupted"
  }, interrupt = function(e) "interrupted")
  if (got != "interrupted") {
    cat("after", call[[1]], "SIGINT no longer interrupts R\n")
    quit(status = 1)
  }
}
unlink(dir, recursive = TRUE)
cat("R-OK\n")
