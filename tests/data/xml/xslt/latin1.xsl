<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:b="urn:example:books">
  <xsl:output method="xml" encoding="ISO-8859-1"/>
  <xsl:template match="/"><titles><xsl:copy-of select="//title"/><euro>€</euro></titles></xsl:template>
</xsl:stylesheet>
