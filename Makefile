# demo: write a styled workbook and say where it is.
# test: the whole test suite, plain and under the sanitizers.
# bench: compare against other writers.
.PHONY: demo test bench

demo:
	scripts/install-deps.sh
	python3 -m pip install --quiet .
	python3 examples/demo.py

test:
	scripts/test.sh

bench:
	scripts/install-deps.sh
	python3 -m pip install --quiet ".[bench]"
	python3 bench/bench_write.py
	python3 bench/bench_stream.py
	python3 bench/bench_encrypt.py
