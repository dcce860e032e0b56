# Run at build time with -DCOMMAND=<the built pavocals> -DOUT=<folder>: the manual pages and the
# shell completions, made by the command from its option table. The pages are kept as they are
# (man -l reads them) and gzipped beside them, as they are installed.
set(pages ${OUT}/man/man1)
file(REMOVE_RECURSE ${pages})
file(MAKE_DIRECTORY ${pages} ${OUT}/bash-completion/completions ${OUT}/zsh/completions)
execute_process(COMMAND ${COMMAND} --generate man ${pages} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${COMMAND} --generate bash
  OUTPUT_FILE ${OUT}/bash-completion/completions/pavocals COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${COMMAND} --generate zsh
  OUTPUT_FILE ${OUT}/zsh/completions/_pavocals COMMAND_ERROR_IS_FATAL ANY)
file(GLOB made ${pages}/*.1)
foreach(page IN LISTS made)
  # -n: no name or time inside, so that the same page gives the same bytes.
  execute_process(COMMAND gzip -9nkf ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
