# Run by cpack once it has staged the download's files and before the
# recipe of every download zips them (cmake/download-zip.cmake): signs each
# staged program with an SHA-256 Authenticode signature when the
# maintainer names a certificate, and leaves every file as it is when
# nobody does.  The certificate, its key and the password never come
# from the repository, a command line or a log, only from the environment
# of the packaging command, by path:
#
#   ERRTEXT_SIGN_PKCS12         a PKCS#12 file with the certificate and key,
#   ERRTEXT_SIGN_PASSWORD_FILE  and the file whose first line is its password;
# or
#   ERRTEXT_SIGN_CERT           a PEM certificate (with its chain),
#   ERRTEXT_SIGN_KEY            its PEM key (ERRTEXT_SIGN_PASSWORD_FILE too
#                               when the key is encrypted);
# and, optionally,
#   ERRTEXT_SIGN_URL            the project's web address, for the signature,
#   ERRTEXT_TIMESTAMP_URL       an RFC 3161 timestamp server.
#
# A release must be timestamped, or its signatures stop verifying when
# the certificate expires.  Unset, the programs are signed without a
# timestamp, as a developer's and the tests' signings are, and a line says
# so; set but empty, as a CI variable that nobody set reads, signing
# stops, rather than leave the timestamp out unasked.
#
# The signing time is the build's source date, as the link time is, so two
# signings without a timestamp give the same bytes.
#
# Or, instead of signing, ERRTEXT_SIGNATURES names a folder of signatures
# taken from downloads by osslsigncode extract-signature, as
# <download>/<program>.sig (errtext-<version>-win32/errtext.exe.sig): each is
# put on its program as it is, which makes a signed download again from
# the build, for scripts/check-download to compare with it.
#
# The conformance download's step includes this file too, with the same
# two variables that cpack sets: the staged folder and the download's name.

set(pkcs12 "$ENV{ERRTEXT_SIGN_PKCS12}")
set(cert "$ENV{ERRTEXT_SIGN_CERT}")
set(signatures "$ENV{ERRTEXT_SIGNATURES}")
if(pkcs12 STREQUAL "" AND cert STREQUAL "" AND signatures STREQUAL "")
  return()
endif()

# The osslsigncode that scripts/check-download verifies with is the one
# that attaches, when it names one.
if(NOT "$ENV{ERRTEXT_OSSLSIGNCODE}" STREQUAL "")
  set(OSSLSIGNCODE $ENV{ERRTEXT_OSSLSIGNCODE})
else()
  find_program(OSSLSIGNCODE osslsigncode)
endif()
if(NOT OSSLSIGNCODE)
  message(FATAL_ERROR "osslsigncode not found: signing needs Debian's osslsigncode")
endif()

if(NOT signatures STREQUAL "")
  file(GLOB_RECURSE programs ${CPACK_TEMPORARY_DIRECTORY}/*.exe)
  foreach(program ${programs})
    get_filename_component(program_name ${program} NAME)
    set(signature ${signatures}/${CPACK_PACKAGE_FILE_NAME}/${program_name}.sig)
    if(NOT EXISTS ${signature})
      continue()
    endif()
    # osslsigncode also verifies what it attaches, and what it writes is
    # what counts, whatever it says.  The trust it is given is none at
    # all: 2.6 and later fetch the CRLs that the signer's or the
    # timestamp authority's certificate names once its chain reaches a
    # trusted root, by default the system's, and scripts/check-download
    # contacts nothing.  It verifies the signatures itself.
    file(REMOVE ${program}.signed)
    execute_process(
        COMMAND ${OSSLSIGNCODE} attach-signature -sigin ${signature}
            -CAfile /dev/null -TSA-CAfile /dev/null
            -in ${program} -out ${program}.signed
        OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT EXISTS ${program}.signed)
      message(FATAL_ERROR "osslsigncode could not put ${signature} on ${program}:\n${output}")
    endif()
    file(RENAME ${program}.signed ${program})
  endforeach()
  return()
endif()

if(NOT pkcs12 STREQUAL "")
  set(identity -pkcs12 ${pkcs12})
else()
  set(identity -certs ${cert} -key $ENV{ERRTEXT_SIGN_KEY})
endif()
if(NOT "$ENV{ERRTEXT_SIGN_PASSWORD_FILE}" STREQUAL "")
  list(APPEND identity -readpass $ENV{ERRTEXT_SIGN_PASSWORD_FILE})
endif()
set(options -h sha256 -n errtext -time $ENV{SOURCE_DATE_EPOCH})
if(NOT "$ENV{ERRTEXT_SIGN_URL}" STREQUAL "")
  list(APPEND options -i $ENV{ERRTEXT_SIGN_URL})
endif()
if(NOT "$ENV{ERRTEXT_TIMESTAMP_URL}" STREQUAL "")
  list(APPEND options -ts $ENV{ERRTEXT_TIMESTAMP_URL})
elseif(DEFINED ENV{ERRTEXT_TIMESTAMP_URL})
  message(FATAL_ERROR "ERRTEXT_TIMESTAMP_URL is set but empty: name an RFC "
      "3161 timestamp server (a release must be timestamped), or unset it "
      "to sign without a timestamp; nothing is signed")
else()
  message(STATUS "ERRTEXT_TIMESTAMP_URL is not set: the programs are signed "
      "without a timestamp, and their signatures stop verifying when the "
      "certificate expires")
endif()

file(GLOB_RECURSE programs ${CPACK_TEMPORARY_DIRECTORY}/*.exe)
foreach(program ${programs})
  execute_process(
      COMMAND ${OSSLSIGNCODE} sign ${identity} ${options}
          -in ${program} -out ${program}.signed
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    file(REMOVE ${program}.signed)
    # Without an answer osslsigncode goes on to print OpenSSL's whole
    # error queue; what the maintainer needs is which server failed.
    if(output MATCHES "RFC 3161 timestamping failed")
      message(FATAL_ERROR "osslsigncode could not sign ${program}: the "
          "timestamp server $ENV{ERRTEXT_TIMESTAMP_URL} did not answer with a timestamp")
    endif()
    message(FATAL_ERROR "osslsigncode could not sign ${program}:\n${output}")
  endif()
  file(RENAME ${program}.signed ${program})
  message(STATUS "Signed ${program}")
endforeach()
