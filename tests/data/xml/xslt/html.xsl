<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:b="urn:example:books">
  <xsl:output method="html"/>
  <xsl:template match="/">
    <html><body><ul><xsl:apply-templates select="//b:book"/></ul><br/></body></html>
  </xsl:template>
  <xsl:template match="b:book"><li class="y{@year}"><xsl:value-of select="title"/></li></xsl:template>
</xsl:stylesheet>
