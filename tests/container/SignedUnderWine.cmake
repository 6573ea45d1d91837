# A Windows program that restores its own files, bound with the Windows
# tool, signed on this machine with osslsigncode, then run under wine: the
# signature verifies, the tool lists, verifies and restores through the
# certificate table, the program restores its own files, and a rebinding
# that would break the signature is refused unless it may go.
#
#   cmake -DWINE_RUN=... -DTOOL=limpet.exe -DPROGRAM=limpet_selfextract.exe
#         -DOPENSSL=... -DOSSLSIGNCODE=... -DWORK=dir -P SignedUnderWine.cmake
foreach(var WINE_RUN TOOL PROGRAM OPENSSL OSSLSIGNCODE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# Runs a command; `expect` is 0 for success, 1 for any failure.
function(run expect)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if((expect EQUAL 0 AND NOT status EQUAL 0) OR (expect EQUAL 1 AND status EQUAL 0))
    message(FATAL_ERROR "${ARGN}\nstatus ${status}, expected ${expect}\n${out}\n${err}")
  endif()
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/restored ${WORK}/all)
# Windows programs name this machine's files through drive Z:.
set(W "Z:${WORK}")
file(WRITE ${WORK}/kelp.txt "kelp forest\n")
string(REPEAT "tide pools and limpets " 4000 text)
file(WRITE ${WORK}/tide.txt "${text}")
file(COPY_FILE ${PROGRAM} ${WORK}/setup.exe)

run(0 ${WINE_RUN} ${TOOL} bind ${W}/setup.exe ${W}/kelp.txt ${W}/tide.txt --name-from basename --id-start 1 -q)
run(0 ${OPENSSL} req -x509 -newkey rsa:2048 -nodes -keyout ${WORK}/key.pem -out ${WORK}/cert.pem -days 2
    -subj /CN=limpet-test)
run(0 ${OSSLSIGNCODE} sign -certs ${WORK}/cert.pem -key ${WORK}/key.pem -in ${WORK}/setup.exe
    -out ${WORK}/signed.exe)

run(0 ${WINE_RUN} ${TOOL} info ${W}/signed.exe)
if(NOT output MATCHES "signed: +yes")
  message(FATAL_ERROR "info does not say the program is signed:\n${output}")
endif()
run(0 ${WINE_RUN} ${TOOL} list ${W}/signed.exe)
if(NOT output MATCHES "kelp.txt" OR NOT output MATCHES "tide.txt")
  message(FATAL_ERROR "list does not show the bound files:\n${output}")
endif()
run(0 ${WINE_RUN} ${TOOL} verify ${W}/signed.exe -q)
run(0 ${WINE_RUN} ${TOOL} extract-all ${W}/signed.exe -C ${W}/all -q)
# The program restores its own files through its signature.
run(0 ${WINE_RUN} ${WORK}/signed.exe ${W}/restored)
foreach(pair "all/kelp.txt;kelp.txt" "all/tide.txt;tide.txt" "restored/0.byname;kelp.txt" "restored/0.byid;kelp.txt"
             "restored/1.byname;tide.txt" "restored/1.byid;tide.txt")
  list(GET pair 0 got)
  list(GET pair 1 want)
  file(READ ${WORK}/${got} a HEX)
  file(READ ${WORK}/${want} b HEX)
  if(NOT a STREQUAL b)
    message(FATAL_ERROR "${got} differs from ${want}")
  endif()
endforeach()
# Reading changed nothing: the signature still verifies.
run(0 ${OSSLSIGNCODE} verify -CAfile ${WORK}/cert.pem -in ${WORK}/signed.exe)

# Adding to the signed program is refused and leaves it as it was; with
# --strip-signature the result is unsigned, holds all three, and signs again.
file(READ ${WORK}/signed.exe before HEX)
run(1 ${WINE_RUN} ${TOOL} add ${W}/signed.exe ${W}/kelp.txt --name-from basename --allow-duplicates -q)
file(READ ${WORK}/signed.exe after HEX)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "a refused add changed the signed program")
endif()
run(0 ${WINE_RUN} ${TOOL} add ${W}/signed.exe ${W}/kelp.txt --name-from basename --allow-duplicates
    --strip-signature -q)
run(0 ${WINE_RUN} ${TOOL} info ${W}/signed.exe)
if(NOT output MATCHES "signed: +no")
  message(FATAL_ERROR "the signature was not removed:\n${output}")
endif()
run(0 ${OSSLSIGNCODE} sign -certs ${WORK}/cert.pem -key ${WORK}/key.pem -in ${WORK}/signed.exe
    -out ${WORK}/resigned.exe)
run(0 ${OSSLSIGNCODE} verify -CAfile ${WORK}/cert.pem -in ${WORK}/resigned.exe)
run(0 ${WINE_RUN} ${TOOL} verify ${W}/resigned.exe -q)
