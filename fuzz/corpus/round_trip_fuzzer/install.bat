@echo off
rem Installs the sample program from drive A: into C:\SAMPLE
if not exist c:\sample\nul md c:\sample
larvo a:\sample.arc -rc:\sample\
echo Installation complete.
