# The RNA-seq road on the bundled data, in a real R process: build the
# index of a small genome, align the read pairs simulated from the
# transcripts of genes.gtf with the junction aligner, count the fragments
# per gene, and show what came out.
#   Rscript examples/run_demo.R [path/to/Rzandrel.so] [output folder]
# The outputs stay in the output folder (demo-output/ in the checkout).
args <- commandArgs(trailingOnly = TRUE)
library_path <- if (length(args) > 0) args[1] else "build/Rzandrel.so"
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
data_dir <- normalizePath(dirname(script))
out_dir <- if (length(args) > 1) args[2] else file.path(dirname(data_dir), "demo-output")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_dir <- normalizePath(out_dir)
dyn.load(library_path)

# Every argument-vector entry takes one string of the arguments joined by
# commas: a comma inside a path would cut it in two.  The joined string of
# the aligners and the index builder holds at most 999 characters, 299 for
# one argument; the read counter's has no limit.
joined <- function(values, limited = TRUE) {
  if (any(grepl(",", values, fixed = TRUE))) stop("a path holds a comma: ", grep(",", values, value = TRUE)[1])
  text <- paste(values, collapse = ",")
  if (limited && (nchar(text) > 999 || any(nchar(values) > 299))) stop("the paths are too long for the argument string")
  text
}
out <- function(name) file.path(out_dir, name)

genome <- out("genome.fa")
packed <- gzfile(file.path(data_dir, "genome.fa.gz"))
writeLines(readLines(packed), genome)
close(packed)

index_args <- c("buildindex", "-o", out("genome"), genome)
invisible(.C("R_buildindex_wrapper", length(index_args), joined(index_args)))

# The junction aligner on the read pairs: BAM in read order, beside it
# "<output>.junction.bed", "<output>.indel.vcf" and "<output>.summary".
aligned <- out("aligned.bam")
unlink(paste0(aligned, c("", ".summary", ".junction.bed", ".indel.vcf")))
align_args <- c("junction", "-i", out("genome"), "-T", "2",
                "-r", file.path(data_dir, "rnaseq_1.fq.gz"), "-R", file.path(data_dir, "rnaseq_2.fq.gz"),
                "-o", aligned)
invisible(.C("R_junction_wrapper", length(align_args), joined(align_args)))
if (!file.exists(paste0(aligned, ".summary"))) stop("the alignment did not complete")

# Fragments per gene: the 56 argument slots of the read counter (slot 0 is
# the program name; a blank slot means "none").  Slot 4 = 1 counts read
# pairs as fragments; slot 53 is the annotation's name on the settings
# screen, shown as given.
counts <- out("counts.txt")
annotation <- file.path(data_dir, "genes.gtf")
slots <- c("readSummary", annotation, aligned, counts,
           1, 50, 600, 1, 0, 1, 2, 1, "0", 0, 0, 0, 0, "exon", "gene_id", 0, 0, " ", " ", 0, 14, 0, 0, 1, 0, 0,
           " ", 0, 0, 0, 0, "fr", 0, " ", 10, 0, 0, "<use output directory>", 0, 0, 0, 0, 0, 0, -1, -1, 0,
           " ", " ", basename(annotation), "upstream", 0)
invisible(.C("R_readSummary_wrapper", length(slots), joined(slots, limited = FALSE)))
if (!file.exists(counts)) stop("the counting wrote no count table")

aligner <- read.delim(paste0(aligned, ".summary"), header = FALSE, row.names = 1)
total <- aligner["Total_fragments", 1]
summary <- read.delim(paste0(counts, ".summary"), row.names = 1)
assigned <- summary["Assigned", 1]
bed <- readLines(paste0(aligned, ".junction.bed"))
junctions <- read.delim(text = bed, header = FALSE, comment.char = "#")
table <- read.delim(counts, comment.char = "#", check.names = FALSE)
names(table)[7] <- "Fragments"

# The introns of the annotation, to compare the junctions found with: a BED
# row's intron lies between its two blocks.
gtf <- read.delim(annotation, header = FALSE, comment.char = "#")
gtf$transcript <- sub('.*transcript_id "([^"]+)".*', "\\1", gtf$V9)
gtf <- gtf[order(gtf$transcript, gtf$V4), ]
next_row <- c(seq_len(nrow(gtf))[-1], NA)
same <- !is.na(next_row) & gtf$transcript[pmin(next_row, nrow(gtf))] == gtf$transcript
introns <- unique(paste(gtf$V1[same], gtf$V5[same] + 1, gtf$V4[next_row[same]] - 1))
sizes <- as.integer(sub(",.*", "", junctions$V11))
second <- as.integer(sub(".*,", "", junctions$V12))
found <- paste(junctions$V1, junctions$V2 + sizes + 1, junctions$V2 + second)

percent <- function(part, whole) sprintf("%d of %d (%.1f%%)", part, whole, 100 * part / whole)
cat(sprintf("\nRead pairs mapped:    %s\n", percent(aligner["Mapped_fragments", 1], total)))
cat(sprintf("Properly paired:      %s\n", percent(aligner["Properly_paired_fragments", 1], total)))
cat(sprintf("Fragments assigned:   %s to genes\n", percent(assigned, sum(summary[, 1]))))
cat(sprintf("Junctions found:      %d\n", nrow(junctions)))
cat(sprintf("Annotated introns:    %s found\n\n", percent(sum(introns %in% found), length(introns))))
cat("The first junctions (aligned.bam.junction.bed):\n")
writeLines(head(bed, 6))
cat("\nFragments per gene (counts.txt):\n")
print(table[, c("Geneid", "Length", "Fragments")], row.names = FALSE)
cat("\nThe outputs (BAM, junction BED, count table and summaries) are in ", out_dir, "/\n", sep = "")
