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
cat("R-OK\n")
