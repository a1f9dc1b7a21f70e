# The main job on the bundled data, in a real R process: build the index of
# a small genome, align the read pairs simulated from it and count the
# aligned BAM per gene.
#   Rscript examples/run_demo.R [path/to/Rzandrel.so]
args <- commandArgs(trailingOnly = TRUE)
library_path <- if (length(args) > 0) args[1] else "build/Rzandrel.so"
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
data_dir <- normalizePath(dirname(script))
dyn.load(library_path)

work <- tempfile("rzandrel-demo-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE))
genome <- file.path(work, "genome.fa")
packed <- gzfile(file.path(data_dir, "genome.fa.gz"))
writeLines(readLines(packed), genome)
close(packed)

# Index builder: the bridge takes the argument vector joined by commas.
index_args <- c("buildindex", "-o", file.path(work, "genome"), genome)
invisible(.C("R_buildindex_wrapper", length(index_args), paste(index_args, collapse = ",")))

# Alignment of the bundled pairs (DNA-seq) into a BAM.
aligned <- file.path(work, "aligned.bam")
align_args <- c("align", "-t", "1", "-i", file.path(work, "genome"),
                "-r", file.path(data_dir, "reads_1.fq.gz"), "-R", file.path(data_dir, "reads_2.fq.gz"),
                "-o", aligned, "-T", "2")
invisible(.C("R_align_wrapper", length(align_args), paste(align_args, collapse = ",")))
if (!file.exists(aligned)) stop("the alignment wrote no BAM")

# Read counting: the 56 argument slots; a blank slot means "none".  Slot 53
# is the annotation's name on the settings screen, shown as given.
counts <- file.path(work, "counts.txt")
annotation <- file.path(data_dir, "genes.gtf")
slots <- c("readSummary", annotation, aligned, counts,
           0, 50, 600, 1, 0, 1, 2, 1, "0", 0, 0, 0, 0, "exon", "gene_id", 0, 0, " ", " ", 0, 14, 0, 0, 1, 0, 0,
           " ", 0, 0, 0, 0, "fr", 0, " ", 10, 0, 0, "<use output directory>", 0, 0, 0, 0, 0, 0, -1, -1, 0,
           " ", " ", basename(annotation), "upstream", 0)
invisible(.C("R_readSummary_wrapper", length(slots), paste(slots, collapse = ",")))

table <- read.delim(counts, comment.char = "#", check.names = FALSE)
summary <- read.delim(paste0(counts, ".summary"), check.names = FALSE)
names(table)[7] <- names(summary)[2] <- "aligned.bam"
cat("\nIndex files:", paste(sort(list.files(work, pattern = "^genome\\.")), collapse = " "), "\n\n")
print(table[, c("Geneid", "Length", "aligned.bam")], row.names = FALSE)
cat("\n")
print(summary[summary[, 2] > 0, ], row.names = FALSE)
