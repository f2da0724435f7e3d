# cmake -DIN=FILE -DOUT=FILE.gz -P ArqGzip.cmake: FILE compressed as Debian
# installs manual pages and changelogs, gzip -9n: best compression, and no
# name or time stamp in the header, so the same text gives the same bytes.
get_filename_component(folder ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND gzip -9n -c ${IN} OUTPUT_FILE ${OUT}.new RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${IN}: ${status}")
endif()
file(RENAME ${OUT}.new ${OUT})
