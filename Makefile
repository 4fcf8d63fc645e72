# demo: write a styled workbook from examples/report.json with the command line,
#       say where it is and print it back as a Markdown table.
# test: the whole test suite, plain and under the sanitizers.
# bench: compare against other writers and readers.
.PHONY: demo test bench

DEMO_OUT ?= out/report.xlsx

demo:
	scripts/install-deps.sh
	python3 -m pip install --quiet .
	mkdir -p $(dir $(DEMO_OUT))
	python3 -m sorvo_xlsx write examples/report.json -o $(DEMO_OUT)
	python3 -m sorvo_xlsx parse $(DEMO_OUT) --format md
	@echo "The workbook is $(abspath $(DEMO_OUT)); open it in Excel or LibreOffice."

test:
	scripts/test.sh

bench:
	scripts/install-deps.sh
	python3 -m pip install --quiet ".[bench]"
	python3 bench/bench_write.py
	python3 bench/bench_stream.py
	python3 bench/bench_encrypt.py
	python3 bench/bench_read.py
	python3 bench/bench_parse_arrow.py
